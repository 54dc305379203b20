// The exporter's HTTP side against what a network sends it: TLS with and
// without client certificates, basic auth, the web config file and its
// reloads, clients that trickle or say nothing, and the connection caps.
// Certificates and hashes are made here with openssl and htpasswd.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "BasicAuth.h"
#include "ExporterHandler.h"
#include "ExporterRunner.h"
#include "ExporterServer.h"
#include "HttpClient.h"
#include "ProgramRun.h"
#include "SettingsText.h"
#include "TempFiles.h"
#include "WaitUntil.h"
#include "WdsimProcess.h"
#include "WebConfig.h"
#include "WebServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A failed program is recorded as a test failure with its stderr, but does not stop the caller.
// That is why the helpers below can ignore the result: a missing tool still shows up in the
// report. `out` is filled even when the program failed.
bool Run(const std::string& program, const std::vector<std::string>& args, std::string* out = nullptr)
{
    const ProgramResult r = RunProgram(program, args);
    if (out != nullptr)
        *out = r.out;
    if (r.exitCode != 0)
        ADD_FAILURE() << program << " failed: " << r.err;
    return r.exitCode == 0;
}

// A CA with a server certificate for 127.0.0.1 and a client certificate, and
// a second CA with a client certificate of its own, in one directory.
struct Pki {
    // Both CAs come first, because signing a leaf reads the CA's certificate and key from the
    // directory. "server2" is valid for the same address as "server" but signed by the other CA,
    // so a client can tell which of the two it was shown by the CA it trusts.
    explicit Pki(const std::string& d) : dir(d)
    {
        Ca("ca");
        Ca("other-ca");
        Leaf("server", "ca", "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
        Leaf("client", "ca", "extendedKeyUsage=clientAuth\n");
        Leaf("stranger", "other-ca", "extendedKeyUsage=clientAuth\n");
        Leaf("server2", "other-ca", "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
    }
    std::string File(const std::string& name) const { return dir + "/" + name; }

private:
    void Ca(const std::string& name)
    {
        // With -x509 the request signs itself, which makes it a root. -nodes leaves the key
        // unencrypted, so no passphrase is asked for in an unattended run.
        Run("/usr/bin/openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                 "-nodes", "-keyout", File(name + ".key"), "-out", File(name + ".crt"), "-days", "2",
                                 "-subj", "/CN=" + name});
    }
    // Two steps: a new key with a signing request, then the CA's signature over it. The extensions
    // come from a file because they are added at signing. That file stays behind as name.ext, and
    // GoodAndBadFiles uses server.ext as a readable file that is no certificate.
    void Leaf(const std::string& name, const std::string& ca, const std::string& ext)
    {
        WriteAll(File(name + ".ext"), ext);
        Run("/usr/bin/openssl", {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                 "-keyout", File(name + ".key"), "-out", File(name + ".csr"), "-subj",
                                 "/CN=" + name});
        Run("/usr/bin/openssl", {"x509", "-req", "-in", File(name + ".csr"), "-CA", File(ca + ".crt"), "-CAkey",
                                 File(ca + ".key"), "-CAcreateserial", "-out", File(name + ".crt"), "-days", "2",
                                 "-extfile", File(name + ".ext")});
    }
    std::string dir;
};

// "name:hash" as htpasswd makes it (bcrypt, $2y$), cost 5 to keep tests quick.
std::string Hash(const std::string& user, const std::string& password)
{
    std::string out;
    Run("/usr/bin/htpasswd", {"-nbB", "-C", "5", user, password}, &out);
    // From "alice:HASH\n" this takes HASH: the text between the first colon and the line's end. A
    // bcrypt hash has no colon, so the first one ends the name as long as the name has none.
    // Without a newline the length is far too large and substr stops at the end of the text.
    const size_t colon = out.find(':');
    const size_t end = out.find('\n');
    return colon == std::string::npos ? "" : out.substr(colon + 1, end - colon - 1);
}

// True when the peer closes `fd` (EOF or reset) within `limit`; whatever it
// sends before is read and dropped.
bool ClosedWithin(int fd, milliseconds limit)
{
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // The time left is worked out again in each round, so bytes that keep coming cannot
        // stretch the limit. It is held at 1 ms or more, since the clock may pass `end` after the
        // loop's test and a negative timeout would make poll wait forever.
        const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
        if (poll(&p, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0)
            continue;
        char buf[512];
        // MSG_DONTWAIT keeps a false wake-up from blocking past the limit; it shows as EAGAIN and
        // is not taken for a close. Zero is an orderly end and other errors, such as a reset,
        // count as closed too.
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            return true;
    }
    return false;
}

// Makes the certificates and alice's hash once for a whole suite, as running openssl for each test
// would be slow. WebServing derives from this and is a suite of its own, so googletest runs the
// static set-up and tear-down again for it and the pointers are filled anew. Tests share the
// directory and must leave the Pki files as they are.
class WebConfigFile : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        pki = new Pki(dir->Path());
        aliceHash = Hash("alice", "secret one");
    }
    static void TearDownTestSuite()
    {
        delete pki;
        delete dir;
    }
    static TempDir* dir;
    static Pki* pki;
    static std::string aliceHash;
};
TempDir* WebConfigFile::dir = nullptr;
Pki* WebConfigFile::pki = nullptr;
std::string WebConfigFile::aliceHash;

TEST_F(WebConfigFile, GoodAndBadFiles)
{
    const std::string path = dir->Path() + "/web.yml";
    // The names are relative and the files lie beside web.yml, so the cases that load also show
    // that such names are looked up from the config's directory.
    const std::string tls = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";
    // `error` is a fragment of the reason expected, not the whole of it, so the wording around it
    // may change. Each failing text has one thing wrong with it, which keeps the fragment tied to
    // its rule: "TLS13" as minimum with "TLS12" as maximum, for instance, uses two versions that
    // are fine by themselves.
    struct Case {
        std::string text;
        const char* error;  // nullptr: it loads
    } cases[] = {
        {"", nullptr},
        {"# nothing but a comment\n", nullptr},
        {tls, nullptr},
        {tls + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: " + pki->File("ca.crt") +
             "\n  min_version: TLS13\n",
         nullptr},
        {"basic_auth_users:\n  alice: " + aliceHash + "\n", nullptr},
        {"basic_auth_users:\n  alice: plain-text-password\n", "is not a bcrypt hash"},
        {"basic_auth_users:\n  alice: " + aliceHash + "\nroles:\n  alice: operator\n", nullptr},
        {"basic_auth_users:\n  alice: " + aliceHash + "\nroles:\n  bob: admin\n", "'bob' is not a user"},
        {"basic_auth_users:\n  alice: " + aliceHash + "\nroles:\n  alice: root\n", "not viewer, operator or admin"},
        {"basic_auth_users:\n  alice: " + aliceHash + "\nroles: [alice]\n", "roles must map"},
        {"basic_auth_user:\n  alice: " + aliceHash + "\n", "unknown key 'basic_auth_user'"},
        {"tls_server_config:\n  cert_file: server.crt\n", "has cert_file but no key_file"},
        {"tls_server_config:\n  cert_file: nowhere.crt\n  key_file: server.key\n", "cannot read"},
        {"tls_server_config:\n  cert_file: server.crt\n  key_file: client.key\n", "usable certificate and key"},
        {"tls_server_config:\n  cert_file: server.ext\n  key_file: server.key\n", "usable certificate and key"},
        {tls + "  client_auth_type: RequireAndVerifyClientCert\n", "needs client_ca_file"},
        {tls + "  client_auth_type: RequireAnyClientCert\n", "is not supported"},
        {tls + "  client_ca_file: ca.crt\n", "client_auth_type is not RequireAndVerifyClientCert"},
        {tls + "  min_version: TLS9\n", "is not one of TLS10"},
        {tls + "  min_version: TLS13\n  max_version: TLS12\n", "above max_version"},
        {tls + "  cipher_suites: [x]\n", "unknown key 'cipher_suites'"},
        {"tls_server_config: [\n", "yaml"},
        {"- a list\n", "must be a mapping"},
    };
    for (const Case& c : cases) {
        WriteAll(path, c.text);
        TWebConfig config;
        std::string error;
        const bool ok = LoadWebConfig(path, config, error);
        if (c.error == nullptr) {
            EXPECT_TRUE(ok) << c.text << "\n" << error;
            continue;
        }
        EXPECT_FALSE(ok) << c.text;
        std::string lower = error;
        // The reason is searched both as it is and in lower case. "yaml" has to match however the
        // parser's message spells it, while fragments such as "TLS10" or
        // "RequireAndVerifyClientCert" can be found only with their capitals kept.
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        EXPECT_TRUE(error.find(c.error) != std::string::npos || lower.find(c.error) != std::string::npos)
            << c.text << "\n" << error;
        // rfind with position 0 looks at the start alone, so the path must be the first thing in
        // the message and not merely somewhere in it.
        EXPECT_EQ(error.rfind(path, 0), 0u) << "the reason names the file: " << error;
    }
    TWebConfig none;
    std::string error;
    // A missing file is an error, unlike the empty one in the table, which loads and switches
    // nothing on.
    EXPECT_FALSE(LoadWebConfig(dir->Path() + "/missing.yml", none, error));
    EXPECT_NE(error.find("missing.yml"), std::string::npos) << error;
}

TEST_F(WebConfigFile, BasicAuthChecksTheHashAndTheHeader)
{
    TBasicAuth auth({{"alice", aliceHash}});
    ASSERT_TRUE(auth.Enabled());
    EXPECT_TRUE(auth.Verify("alice", "secret one"));
    EXPECT_FALSE(auth.Verify("alice", "secret two"));
    EXPECT_FALSE(auth.Verify("alice", ""));
    EXPECT_FALSE(auth.Verify("bob", "secret one"));
    // The explicit length of 11 keeps the zero byte after the ten characters of the password. Code
    // that handed the text on as a C string would stop at that byte and let it pass as "secret
    // one".
    EXPECT_FALSE(auth.Verify("alice", std::string("secret one\0", 11)));
    // The scheme's name may be in any case and followed by several spaces, as the second row
    // shows. The rest must fail quietly: bad credentials, text without a colon, broken base64, an
    // empty value or another scheme.
    struct Header {
        const char* value;
        bool ok;
    } headers[] = {
        {"Basic YWxpY2U6c2VjcmV0IG9uZQ==", true},   // alice:secret one
        {"basic   YWxpY2U6c2VjcmV0IG9uZQ==", true},
        {"Basic YWxpY2U6c2VjcmV0IHR3bw==", false},  // alice:secret two
        {"Basic Ym9iOnNlY3JldCBvbmU=", false},      // bob:secret one
        {"Basic YWxpY2U=", false},                  // no colon
        {"Basic !!!!", false},
        {"Basic ", false},
        {"Bearer YWxpY2U6c2VjcmV0IG9uZQ==", false},
        {"", false},
    };
    for (const Header& h : headers)
        EXPECT_EQ(auth.Check(h.value), h.ok) << h.value;
    // With no users there is nothing to check against, so authentication counts as switched off
    // rather than as refusing everyone.
    EXPECT_FALSE(TBasicAuth({}).Enabled());
}

TEST_F(WebConfigFile, CheckedHeadersAreRememberedForAWhile)
{
    const std::string good = "Basic YWxpY2U6c2VjcmV0IG9uZQ==";   // alice:secret one
    const std::string wrong = "Basic YWxpY2U6c2VjcmV0IHR3bw==";  // alice:secret two
    TBasicAuth auth({{"alice", aliceHash}}, std::chrono::seconds(300));
    std::string user;
    // Remembered answers without hashing. A Basic header it has not met needs the slow check,
    // while an empty header or another scheme fails at once, as no hash check could make it pass.
    EXPECT_EQ(auth.Remembered(good, user), TAuthAnswer::NeedsCheck);
    EXPECT_EQ(auth.Remembered("", user), TAuthAnswer::Fail);
    EXPECT_EQ(auth.Remembered("Bearer x", user), TAuthAnswer::Fail);
    std::string who;
    EXPECT_TRUE(auth.Check(good, &who));
    EXPECT_EQ(who, "alice");
    // Failures are remembered as well: after this check the wrong header is answered Fail below
    // instead of NeedsCheck, so repeating it does not cost a hash each time.
    EXPECT_FALSE(auth.Check(wrong));
    // Emptied so that the name compared below must have been written by the next call.
    user.clear();
    EXPECT_EQ(auth.Remembered(good, user), TAuthAnswer::Pass);
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(auth.Remembered(wrong, user), TAuthAnswer::Fail);
    // Nothing remembered: every check is a bcrypt check.
    TBasicAuth forgetful({{"alice", aliceHash}}, std::chrono::seconds(0));
    // A lifetime of zero seconds still lets Check succeed, but the result is gone by the next
    // question, so the same header needs checking again.
    EXPECT_TRUE(forgetful.Check(good));
    EXPECT_EQ(forgetful.Remembered(good, user), TAuthAnswer::NeedsCheck);
}

TEST_F(WebConfigFile, UnknownUserCostsAFullHashCheck)
{
    // Cost 10 takes milliseconds; without the dummy hash an unknown user
    // would be answered in microseconds and give the user names away.
    const std::string hash = RunProgram("/usr/bin/htpasswd", {"-nbB", "-C", "10", "carol", "pw"}).out;
    // A bcrypt string is 60 characters long, so this also leaves out the newline that htpasswd
    // prints after it.
    const std::string carol = hash.substr(hash.find(':') + 1, 60);
    TBasicAuth auth({{"carol", carol}});
    auto time = [&](const std::string& user) {
        const auto start = Clock::now();
        EXPECT_FALSE(auth.Verify(user, "wrong"));
        return Clock::now() - start;
    };
    // The shorter of two runs is taken for each user, since a busy machine can make a run longer
    // but hardly shorter than the hashing itself.
    const auto wrongPassword = std::min(time("carol"), time("carol"));
    const auto unknownUser = std::min(time("mallory"), time("mallory"));
    // The quarter leaves room for noise: if the wrong password took 60 ms, the unknown user must
    // take more than 15. bcrypt's work doubles with each step of cost, so a dummy hash of cost 5
    // against carol's 10 would take about a thirty-second of the time and fail here.
    EXPECT_GT(unknownUser, wrongPassword / 4);
}

// Gives each test a simulated watchdog, a settings file that names it "wd" and a path for the web
// config in a directory of its own, so edits in one test do not reach another. The web config
// itself is not written here: a test must write it before starting an exporter with Options().
class WebServing : public WebConfigFile {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes googletest skip the test's body, so no test runs against
        // a watchdog that did not start.
        ASSERT_TRUE(sim.Ok());
        settings = local.Path() + "/settings.ini";
        WriteAll(settings, SettingsText{{"wd", "127.0.0.1", sim.Port()}}.Text());
        web = local.Path() + "/web.yml";
    }
    // `extra` lands directly after key_file, still inside tls_server_config, so its lines must be
    // indented by two spaces; top-level sections are appended to the result instead. The paths are
    // absolute because this web config is not in the certificates' directory.
    std::string TlsConfig(const std::string& extra = "") const
    {
        return "tls_server_config:\n  cert_file: " + pki->File("server.crt") + "\n  key_file: " +
               pki->File("server.key") + "\n" + extra;
    }
    TExporterOptions Options() const
    {
        TExporterOptions o;
        o.webConfigPath = web;
        return o;
    }
    WdsimProcess sim;
    TempDir local;
    std::string settings;
    std::string web;
};

TEST_F(WebServing, TlsWithBasicAuthOnEveryPath)
{
    WriteAll(web, TlsConfig() + "basic_auth_users:\n  alice: " + aliceHash + "\n");
    RunningExporter s(settings, Options());
    ASSERT_TRUE(s.ok) << s.error;
    // The unknown path is here on purpose: it must answer 401 and not 404, so a client without a
    // password cannot find out which paths exist. The four paths times two refused clients make
    // the 8 counted further down.
    for (const char* path : {"/probe?target=wd", "/metrics", "/", "/nothing-here"}) {
        THttpClient anonymous(s.Url(true));
        anonymous.SetTls(pki->File("ca.crt"));
        auto res = anonymous.Get(path);
        ASSERT_TRUE(res) << path << ": " << anonymous.Error();
        EXPECT_EQ(res->status, 401) << path;
        EXPECT_EQ(res->get_header_value("WWW-Authenticate").rfind("Basic ", 0), 0u) << path;
        // Even the text of the refusal must not name the program or carry one of its metrics.
        EXPECT_EQ(res->body.find("sentrova"), std::string::npos) << path << ": " << res->body;

        THttpClient wrong(s.Url(true));
        wrong.SetTls(pki->File("ca.crt"));
        wrong.SetBasicAuth("alice", "secret two");
        res = wrong.Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 401) << path;
    }
    THttpClient alice(s.Url(true));
    alice.SetTls(pki->File("ca.crt"));
    alice.SetBasicAuth("alice", "secret one");
    auto res = alice.Get("/probe?target=wd");
    ASSERT_TRUE(res) << alice.Error();
    EXPECT_EQ(res->status, 200);
    EXPECT_NE(res->body.find("\nsentrova_up 1\n"), std::string::npos) << res->body;
    // Alice's own requests were accepted, so they add nothing to the count of refusals: it stays
    // at 4 x 2 = 8.
    res = alice.Get("/metrics");  // on the same connection
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("sentrova_exporter_http_unauthorized_total 8\n"), std::string::npos) << res->body;

    // Plain HTTP to the TLS port is closed at once, not left to time out.
    const int fd = s.Connect();
    ASSERT_GE(fd, 0);
    const char request[] = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    // sizeof counts the string's final zero byte, which is not part of the request, hence the
    // minus one.
    ASSERT_EQ(send(fd, request, sizeof request - 1, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof request - 1));
    EXPECT_TRUE(ClosedWithin(fd, milliseconds(2000)));
    close(fd);
}

TEST_F(WebServing, ClientCertificateRequiredAndVerified)
{
    WriteAll(web, TlsConfig("  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: " +
                            pki->File("ca.crt") + "\n"));
    RunningExporter s(settings, Options());
    ASSERT_TRUE(s.ok) << s.error;
    // Refused: no reply at all, or one that is not the probe's.
    auto refused = [&](const std::string& cert) {
        // A new client for each certificate, so no connection opened with another one can be used
        // again. An empty name means no client certificate at all.
        THttpClient client(s.Url(true));
        client.SetTls(pki->File("ca.crt"), cert.empty() ? "" : pki->File(cert + ".crt"),
                      cert.empty() ? "" : pki->File(cert + ".key"));
        auto res = client.Get("/probe?target=wd");
        // Both outcomes are allowed because with TLS 1.3 a client can finish its side of the
        // handshake before the server has judged its certificate, so the refusal may show up as a
        // lost connection rather than a failed handshake.
        return !res || (res->status == 403 && res->body.find("sentrova_up") == std::string::npos);
    };
    EXPECT_TRUE(refused(""));
    EXPECT_TRUE(refused("stranger"));  // signed by another CA
    THttpClient client(s.Url(true));
    client.SetTls(pki->File("ca.crt"), pki->File("client.crt"), pki->File("client.key"));
    auto res = client.Get("/probe?target=wd");
    ASSERT_TRUE(res) << client.Error();
    EXPECT_EQ(res->status, 200);
    EXPECT_NE(res->body.find("\nsentrova_up 1\n"), std::string::npos);
}

TEST_F(WebServing, ChangesAreReadAgainAndABadVersionKeepsTheOld)
{
    WriteAll(web, "basic_auth_users:\n  alice: " + aliceHash + "\n");
    RunningExporter s(settings, Options());
    ASSERT_TRUE(s.ok) << s.error;
    auto status = [&](bool tls, const std::string& user, const std::string& password,
                      const std::string& ca = "ca.crt") {
        // Each call makes a new client, so it meets the configuration in force now and not one an
        // older connection began with. No reply is returned as 0, which no HTTP status uses; the
        // TLS checks below depend on that.
        THttpClient c(s.Url(tls));
        c.SetTimeout(5);
        if (tls)
            c.SetTls(pki->File(ca));
        c.SetBasicAuth(user, password);
        auto res = c.Get("/metrics");
        return res ? res->status : 0L;
    };
    // Each version is put in place whole, as a file written in place can be
    // read half-written (an empty web config is a valid one).
    auto replace = [](const std::string& path, const std::string& text) {
        WriteAll(path + ".new", text);
        // A rename within one directory swaps the file in a single step: a reader finds the old
        // text or the new one, never a part.
        ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0) << path;
    };
    // Shows that alice's password works to begin with; without this the 401 after the change would
    // prove nothing.
    EXPECT_EQ(status(false, "alice", "secret one"), 200);

    const std::string bobHash = Hash("bob", "hunter2");
    replace(web, "basic_auth_users:\n  bob: " + bobHash + "\n");
    // Waiting for bob comes first: once he gets in, the new version is in force, and alice can be
    // checked once without a race.
    EXPECT_TRUE(WaitUntil([&] { return status(false, "bob", "hunter2") == 200; }));
    EXPECT_EQ(status(false, "alice", "secret one"), 401);

    // Broken halfway through an edit: bob stays in.
    replace(web, "basic_auth_users:\n  bob: [\n");
    // The error counter is what tells that the broken version was really read. Checking bob
    // straight away could pass simply because the exporter had not looked at the file yet.
    EXPECT_TRUE(WaitUntil([&] {
        THttpClient c(s.Url(false));
        c.SetBasicAuth("bob", "hunter2");
        auto res = c.Get("/metrics");
        return res && res->body.find("web_config_reloads_total{result=\"error\"} 1\n") != std::string::npos;
    })) << "the broken version was not read";
    EXPECT_EQ(status(false, "bob", "hunter2"), 200);
    EXPECT_EQ(status(false, "alice", "secret one"), 401);

    // TLS switched on while running: the same port now speaks HTTPS.
    replace(local.Path() + "/tls.crt", ReadAll(pki->File("server.crt")));
    // Certificate and key are in place before the web config names them; the other way round, a
    // reload could find the files missing and refuse the new version.
    replace(local.Path() + "/tls.key", ReadAll(pki->File("server.key")));
    replace(web, "tls_server_config:\n  cert_file: tls.crt\n  key_file: tls.key\nbasic_auth_users:\n  bob: " +
                      bobHash + "\n");
    EXPECT_TRUE(WaitUntil([&] { return status(true, "bob", "hunter2") == 200; }));
    // 0 means no HTTP reply at all: the port has changed over to TLS and does not serve both.
    EXPECT_EQ(status(false, "bob", "hunter2"), 0);

    // A renewed certificate and key, the web config untouched.
    replace(local.Path() + "/tls.key", ReadAll(pki->File("server2.key")));
    // Between the two renames the key and the certificate do not belong together, so a reload at
    // that moment must not upset the running server. web.yml stays the same, which means the files
    // it names have to be watched too.
    replace(local.Path() + "/tls.crt", ReadAll(pki->File("server2.crt")));
    // The client trusts other-ca alone here, so it gets through only when server2's certificate is
    // shown. The next line asks the reverse: under the first CA the connection must now fail.
    EXPECT_TRUE(WaitUntil([&] { return status(true, "bob", "hunter2", "other-ca.crt") == 200; }));
    EXPECT_EQ(status(true, "bob", "hunter2", "ca.crt"), 0);
}

// A web config written in place is empty for a moment: as long as it keeps
// changing it is not read, so basic auth never lapses in the middle of an
// edit; once it stands still, the new version is.
TEST_F(WebServing, AFileBeingWrittenIsNotReadUntilItStandsStill)
{
    WriteAll(web, "basic_auth_users:\n  alice: " + aliceHash + "\n");
    RunningExporter s(settings, Options());
    ASSERT_TRUE(s.ok) << s.error;
    // With an empty user no credentials are sent. The answer is then 401 while basic auth is on
    // and would be 200 as soon as an empty config was in force.
    auto status = [&](const std::string& user, const std::string& password) {
        THttpClient c(s.Url(false));
        c.SetTimeout(5);
        if (!user.empty())
            c.SetBasicAuth(user, password);
        auto res = c.Get("/metrics");
        return res ? res->status : 0L;
    };
    ASSERT_EQ(status("", ""), 401);
    // Truncated again and again, by a writer of its own so that a slow
    // request leaves no pause, for three checks' time: never read.
    std::atomic<bool> editing{true};
    // Rewrites the file every 10 ms, so it never stands still. The loop below uses EXPECT and not
    // ASSERT: returning early would destroy a thread that has not been joined, and that ends the
    // whole program.
    std::thread editor([&] {
        while (editing.load()) {
            WriteAll(web, "");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
    while (std::chrono::steady_clock::now() < until) {
        EXPECT_EQ(status("", ""), 401) << "an empty web config was read in the middle of an edit";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    editing = false;
    // The editor must be finished before the final version is written, or its last truncation
    // could wipe that version out.
    editor.join();
    const std::string bobHash = Hash("bob", "hunter2");
    WriteAll(web, "basic_auth_users:\n  bob: " + bobHash + "\n");
    EXPECT_TRUE(WaitUntil([&] { return status("bob", "hunter2") == 200; }));
    EXPECT_EQ(status("alice", "secret one"), 401);
}

// The start line says what a client meets and which file said so, named by
// its absolute path however it was given.
TEST_F(WebServing, StartLineSaysWhatTheWebConfigSwitchesOn)
{
    // Both users have the same hash, as nobody logs in here and the line gives just their number.
    const std::string users = "basic_auth_users:\n  alice: " + aliceHash + "\n  bob: " + aliceHash + "\n";
    const struct {
        const char* what;
        std::string web;  // empty: no --web-config
        const char* says;
    } cases[] = {
        {"no web config", "", "plain HTTP"},
        {"TLS and two users", TlsConfig() + users, "TLS on, basic auth on (2 users)"},
        {"TLS alone", TlsConfig(), "TLS on, basic auth off"},
        {"one user, no TLS", "basic_auth_users:\n  alice: " + aliceHash + "\n", "plain HTTP, basic auth on (1 user)"},
        {"nothing switched on", "# all commented out\n", "plain HTTP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--config", settings, "--listen", "127.0.0.1:0"};
        std::string from;
        // An empty text leaves the option out altogether, so no "from" part is expected; the row
        // with only a comment does name its file, though it switches nothing on.
        if (!c.web.empty()) {
            WriteAll(web, c.web);
            // A roundabout path, relative to the working directory given to RunProgram. The start
            // line must show it as the plain absolute path kept in `web`.
            args.insert(args.end(), {"--web-config", "./sub/../web.yml"});
            from = ", from " + web;
        }
        // The directory has to exist although nothing is in it: opening "./sub/../web.yml" passes
        // through it.
        std::filesystem::create_directories(local.Path() + "/sub");
        const ProgramResult r = RunProgram(SENTROVA_EXPORTER_PATH, args, {}, local.Path(), milliseconds(1500));
        // The exporter does not end by itself once it serves, so being killed after 1.5 s is the
        // good outcome; having ended before that would mean it failed to start.
        EXPECT_TRUE(r.killed) << r.err;
        const std::string listening = ": listening on 127.0.0.1:";
        const size_t at = r.err.find(listening);
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("sentrova-exporter ", 0), 0u) << r.err;
        // Port 0 lets the system choose, so the number is not known beforehand: its digits are
        // skipped, and at least one must be there.
        size_t end = at + listening.size();
        while (end < r.err.size() && std::isdigit(static_cast<unsigned char>(r.err[end])))
            ++end;
        EXPECT_GT(end, at + listening.size()) << r.err;
        // Compared up to the end of stderr, so nothing may follow the start line. For the second
        // row the rest reads ": TLS on, basic auth on (2 users), from <web>; watchdogs from
        // <settings>", then a newline.
        EXPECT_EQ(r.err.substr(end), ": " + std::string(c.says) + from + "; watchdogs from " + settings + "\n");
    }
}

TEST_F(WebServing, BadWebConfigIsExitTwoWithTheReason)
{
    WriteAll(web, "basic_auth_users:\n  alice: not-a-hash\n");
    const ProgramResult r = RunProgram(SENTROVA_EXPORTER_PATH, {"--config", settings, "--web-config", web,
                                                                "--listen", "127.0.0.1:0"},
                                       std::chrono::seconds(10));
    // The program must end by itself with 2, well before the ten seconds allowed. A web config
    // that cannot be used stops the start, whereas a bad version met while running leaves the old
    // one in force.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(web + ": basic_auth_users: the hash of 'alice' is not a bcrypt hash"), std::string::npos)
        << r.err;
    const ProgramResult missing = RunProgram(SENTROVA_EXPORTER_PATH, {"--config", settings, "--web-config",
                                                                      local.Path() + "/none.yml", "--listen",
                                                                      "127.0.0.1:0"},
                                             std::chrono::seconds(10));
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("cannot read " + local.Path() + "/none.yml"), std::string::npos) << missing.err;
}

// Slow clients --------------------------------------------------------------

class SlowClients : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.Ok());
        settings = dir.Path() + "/settings.ini";
        WriteAll(settings, SettingsText{{"wd", "127.0.0.1", sim.Port()}}.Text());
    }
    // Closing here rather than at the end of a test covers the tests that stop early at a failed
    // ASSERT too.
    ~SlowClients() override
    {
        for (int fd : fds)
            close(fd);
    }
    // Opens n connections; each sends the start of a request head.
    void Open(const RunningExporter& s, unsigned n, bool sayAnything)
    {
        for (unsigned i = 0; i < n; ++i) {
            const int fd = s.Connect();
            ASSERT_GE(fd, 0) << i;
            if (sayAnything) {
                // A request line without the blank line that ends a head, so the server has to go
                // on waiting. A failed ASSERT in this helper leaves the helper alone; the test
                // that called it runs on.
                const char head[] = "GET /probe?target=wd HTTP/1.1\r\n";
                ASSERT_GT(send(fd, head, sizeof head - 1, MSG_NOSIGNAL), 0);
            }
            fds.push_back(fd);
        }
    }
    // One more header line on each connection.
    void Trickle(unsigned round)
    {
        const std::string line = "X-Slow-" + std::to_string(round) + ": x\r\n";
        // The result is ignored because the server may have closed some of these by now.
        // MSG_NOSIGNAL keeps such a send from killing the process with SIGPIPE, and MSG_DONTWAIT
        // keeps a full buffer from holding up the round.
        for (int fd : fds)
            send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    WdsimProcess sim;
    TempDir dir;
    std::string settings;
    std::vector<int> fds;
};

TEST_F(SlowClients, TricklingAndSilentConnectionsDoNotDelayAScrape)
{
    RunningExporter s(settings, TExporterOptions{});
    ASSERT_TRUE(s.ok) << s.error;
    Open(s, 300, true);
    Open(s, 200, false);
    // All of them held open by the exporter (and the client asking).
    THttpClient metrics(s.Url(false));
    EXPECT_TRUE(WaitUntil([&] {
        auto res = metrics.Get("/metrics");
        // 300 trickling, 200 silent and the one asking make 501. Waiting for that number means the
        // scrapes below are timed with the whole load accepted and not still queued.
        return res && res->body.find("sentrova_exporter_http_connections 501\n") != std::string::npos;
    }));
    for (unsigned round = 0; round < 5; ++round) {
        Trickle(round);
        // A new client in each round, so the scrape has to get a new connection accepted among the
        // slow ones instead of using one it already holds.
        THttpClient prometheus(s.Url(false));
        prometheus.SetTimeout(3);
        auto res = prometheus.Get("/probe?target=wd", {{"X-Prometheus-Scrape-Timeout-Seconds", "3"}});
        ASSERT_TRUE(res) << "round " << round << ": " << prometheus.Error();
        EXPECT_EQ(res->status, 200);
        EXPECT_NE(res->body.find("\nsentrova_up 1\n"), std::string::npos);
        std::this_thread::sleep_for(milliseconds(300));
    }
}

TEST_F(SlowClients, AHeadNotCompleteInTimeIsClosed)
{
    TExporterOptions o;
    o.headerTimeout = milliseconds(500);
    RunningExporter s(settings, o);
    ASSERT_TRUE(s.ok) << s.error;
    Open(s, 1, true);
    Open(s, 1, false);
    const auto start = Clock::now();
    // A line every 100 ms keeps the connection busy but never ends the head.
    bool closed = false;
    for (unsigned round = 0; round < 30 && !closed; ++round) {
        Trickle(round);
        // This is also what paces the loop: an open connection uses up the whole 100 ms. Thirty
        // rounds give the server about 3 s to enforce its half second.
        closed = ClosedWithin(fds[0], milliseconds(100));
    }
    EXPECT_TRUE(closed);
    // The clock was started after the connections were opened, so part of their 500 ms may already
    // be gone; 400 allows for that and still catches a server that closes at once.
    EXPECT_GE(Clock::now() - start, milliseconds(400));
    EXPECT_TRUE(ClosedWithin(fds[1], milliseconds(1000)));

    // Between requests on a kept connection the same time applies.
    const int fd = s.Connect();
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    const char request[] = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_GT(send(fd, request, sizeof request - 1, MSG_NOSIGNAL), 0);
    // The reply is read and dropped, so a true result means the server closed the connection after
    // answering, once the wait for a next request ran out.
    EXPECT_TRUE(ClosedWithin(fd, milliseconds(2000)));
}

TEST_F(SlowClients, PastTheCapTheOldestIdleConnectionMakesRoom)
{
    // All connections come from the same address, so either limit can be the one that bites. Each
    // round sets one to 15 and the other to 100, out of reach, and expects the same behaviour.
    struct Caps {
        unsigned total, perClient;
    } caps[] = {{15, 100}, {100, 15}};
    for (const Caps& cap : caps) {
        SCOPED_TRACE("total " + std::to_string(cap.total) + ", per client " + std::to_string(cap.perClient));
        TExporterOptions o;
        o.maxConnections = cap.total;
        o.maxConnectionsPerClient = cap.perClient;
        RunningExporter s(settings, o);
        ASSERT_TRUE(s.ok) << s.error;
        {
            // Serving already, so that the groups below are accepted as they come.
            THttpClient first(s.Url(false));
            ASSERT_TRUE(first.Get("/"));
        }
        // The first client has closed its connection by now; the pause lets the server notice, so
        // that it does not take one of the 15 places.
        std::this_thread::sleep_for(milliseconds(300));
        // Three groups a little apart, so that the server's view of which is
        // oldest does not depend on which of its threads accepted first.
        Open(s, 5, true);
        // 5 + 10 connections fill the cap of 15 exactly. The next five therefore push out five,
        // which must be fds[0] to fds[4], the first group.
        std::this_thread::sleep_for(milliseconds(300));
        Open(s, 10, true);
        std::this_thread::sleep_for(milliseconds(300));
        // Past the cap: the five oldest go, whatever they sent.
        Open(s, 5, false);
        for (size_t i = 0; i < 5; ++i)
            EXPECT_TRUE(ClosedWithin(fds[i], milliseconds(3000))) << i;
        // The newer fifteen must still be open, the silent ones included: age decides, not how
        // much was sent.
        for (size_t i = 5; i < fds.size(); ++i)
            EXPECT_FALSE(ClosedWithin(fds[i], milliseconds(20))) << i;
        // A scrape still gets in, making room the same way.
        THttpClient prometheus(s.Url(false));
        prometheus.SetTimeout(3);
        auto res = prometheus.Get("/probe?target=wd");
        ASSERT_TRUE(res) << prometheus.Error();
        EXPECT_NE(res->body.find("\nsentrova_up 1\n"), std::string::npos);
        res = prometheus.Get("/metrics");
        ASSERT_TRUE(res);
        // Five went for the last group and one for this scrape, which makes 6. Asking with the
        // same client keeps the count there, since its open connection is used again.
        EXPECT_NE(res->body.find("sentrova_exporter_http_connections_closed_total{reason=\"evicted\"} 6\n"),
                  std::string::npos)
            << res->body;
        for (int fd : fds)
            close(fd);
        // The next round fills the list from the start and checks by index, so closed descriptors
        // must not stay in it.
        fds.clear();
    }
}

// The shared web server's streamed replies (what Server-Sent Events use):
// written from another thread, sent as written, ended by Close; a client
// that leaves is seen by the writer, and the stream's memory is freed once.
class Streams : public testing::Test {
protected:
    // Starts a server with one streaming route and runs it on a thread of its own. The handler
    // hands back a reply with a first piece of body and an open stream, and leaves a second
    // reference in `stream`, through which the test goes on writing after the handler has
    // returned.
    void SetUp() override
    {
        TWebServerOptions o;
        o.program = "stream-test";
        web = std::make_unique<TWebServer>(o, nullptr);
        web->AddPool("s", 2, 8);
        web->Route({"/events", {"GET"}, "s", 0, [this](const TWebRequest&) {
                        TWebReply r;
                        r.contentType = "text/event-stream";
                        r.body = "retry: 1000\n\n";
                        r.stream = std::make_shared<TWebStream>();
                        r.stream->OnGone([this] { ++goneCalls; });
                        {
                            // The handler runs on a server thread while the test polls Stream(),
                            // so the pointer is stored under the lock.
                            std::lock_guard<std::mutex> hold(lock);
                            stream = r.stream;
                        }
                        return r;
                    }});
        std::string error;
        // Binding before the thread starts means Port() can be used as soon as SetUp is done, and
        // a failed bind leaves no thread behind.
        ASSERT_TRUE(web->Bind(error)) << error;
        runner = std::thread([this] { web->Run(); });
    }
    void TearDown() override
    {
        // Stop has to come before join, as the thread stays inside Run() until then. googletest
        // calls TearDown even when SetUp failed, so the thread may never have been started.
        web->Stop();
        if (runner.joinable())
            runner.join();
    }
    std::shared_ptr<TWebStream> Stream()
    {
        std::lock_guard<std::mutex> hold(lock);
        // A copy of the shared pointer is returned, so the caller can write to the stream without
        // holding the lock and the stream lives at least as long as that use.
        return stream;
    }
    int Connect()
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(web->Port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const std::string head = "GET /events HTTP/1.1\r\nHost: x\r\n\r\n";
        EXPECT_EQ(send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
        return fd;
    }
    // Reads until `want` is in what came, the connection ends or 5 s pass.
    static std::string ReadUntil(int fd, const std::string& want, bool* ended = nullptr)
    {
        std::string got;
        const auto end = Clock::now() + std::chrono::seconds(5);
        // `want` is looked for in everything read so far, so it is found even when it arrives
        // split over two reads. Bytes that came after it are returned with it and will not be seen
        // by the next call.
        while (Clock::now() < end && got.find(want) == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) != 1)
                continue;
            char buf[4096];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                if (ended != nullptr)
                    *ended = true;
                break;
            }
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

    std::unique_ptr<TWebServer> web;
    std::thread runner;
    std::mutex lock;  // guards `stream`
    std::shared_ptr<TWebStream> stream;
    std::atomic<int> goneCalls{0};
};

TEST_F(Streams, WrittenChunksArriveInOrderAndCloseEndsTheReply)
{
    const int fd = Connect();
    // The headers travel before the body, so once "retry: 1000" has come the content type must be
    // in the text as well.
    EXPECT_NE(ReadUntil(fd, "retry: 1000").find("text/event-stream"), std::string::npos);
    ASSERT_TRUE(WaitUntil([&] { return Stream() != nullptr; }, milliseconds(3000)));
    // Written after a pause, from this thread: the sleeping connection wakes.
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_TRUE(Stream()->Write("data: one\n\n"));
    EXPECT_NE(ReadUntil(fd, "data: one").find("data: one"), std::string::npos);
    EXPECT_TRUE(Stream()->Write("data: two\n\n"));
    Stream()->Close();
    bool ended = false;
    // The end of a chunked reply: the line break closing the last chunk, a chunk of size zero and
    // an empty line. Close comes right after the second write, so this also shows that data
    // already written is sent before the end.
    const std::string rest = ReadUntil(fd, "\r\n0\r\n\r\n", &ended);
    EXPECT_NE(rest.find("data: two"), std::string::npos) << rest;
    EXPECT_NE(rest.find("\r\n0\r\n\r\n"), std::string::npos) << rest;  // the chunked reply's end
    EXPECT_FALSE(Stream()->Write("data: late\n\n"));
    close(fd);
}

TEST_F(Streams, AClientThatLeavesEndsTheStreamForTheWriter)
{
    const int fd = Connect();
    ReadUntil(fd, "retry: 1000");
    ASSERT_TRUE(WaitUntil([&] { return Stream() != nullptr; }, milliseconds(3000)));
    EXPECT_TRUE(Stream()->Write("data: one\n\n"));
    ReadUntil(fd, "data: one");
    close(fd);
    // The server learns of the closed socket in its own time, so Gone is polled. After that a
    // write must return false, which is how a writer finds out that it can stop.
    EXPECT_TRUE(WaitUntil([&] { return Stream()->Gone(); }, milliseconds(3000)));
    EXPECT_FALSE(Stream()->Write("data: two\n\n"));
    // The count must be exactly one: the callback has to run when the client leaves, and the
    // refused write before this must not have set it off again.
    EXPECT_TRUE(WaitUntil([&] { return goneCalls.load() == 1; }, milliseconds(3000)));
}

// The shared web server's rules for bodies, on a route that takes one (the
// exporter takes none): the whole request has a deadline, and a connection
// still sending its body is one the connection cap may close.
class Bodies : public testing::Test {
protected:
    void SetUp() override
    {
        TWebServerOptions o;
        o.program = "body-test";
        // The head's time is five times the request's, so a connection closed after about a second
        // was closed by the request deadline and not by the head's.
        o.headerTimeout = milliseconds(5000);
        o.requestTimeout = milliseconds(1000);
        o.maxConnections = 4;
        web = std::make_unique<TWebServer>(o, nullptr);
        web->AddPool("b", 2, 8);
        web->Route({"/upload", {"POST"}, "b", 100000, [](const TWebRequest& r) {
                        return WebText(200, "got " + std::to_string(r.body.size()));
                    }});
        std::string error;
        ASSERT_TRUE(web->Bind(error)) << error;
        runner = std::thread([this] { web->Run(); });
    }
    void TearDown() override
    {
        web->Stop();
        if (runner.joinable())
            runner.join();
    }
    // A POST announcing `length` bytes, of which `sent` are sent now.
    int Post(size_t length, size_t sent)
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(web->Port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // Announcing more than is sent leaves the server waiting for the rest; with both numbers
        // equal the request is complete at once. Post(1000, 10), for instance, still owes 990
        // bytes.
        const std::string text = "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) +
                                 "\r\n\r\n" + std::string(sent, 'b');
        EXPECT_EQ(send(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        return fd;
    }
    // What came until `want` did, the server closed the connection or `limit` passed.
    static std::string Reply(int fd, milliseconds limit, bool& closed, const std::string& want = "")
    {
        std::string got;
        closed = false;
        const auto end = Clock::now() + limit;
        // With an empty `want` any data is collected without stopping, and the call returns early
        // only when the connection ends. That makes it usable as a check for a close, and as a
        // pause of `limit` while the connection is open.
        while (Clock::now() < end && (want.empty() || got.find(want) == std::string::npos)) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) != 1)
                continue;
            char buf[4096];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            // A reset counts as closed, like an orderly end: a server that closes with unread
            // bytes waiting commonly causes one.
            if (n <= 0) {
                closed = true;
                break;
            }
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

    std::unique_ptr<TWebServer> web;
    std::thread runner;
};

TEST_F(Bodies, AWholeBodyIsHandedOverAndASlowOneIsCutAtTheRequestDeadline)
{
    bool closed = false;
    int fd = Post(5000, 5000);
    EXPECT_NE(Reply(fd, milliseconds(3000), closed, "got 5000").find("got 5000"), std::string::npos);
    close(fd);
    // Ten bytes of a thousand, then one every 100 ms: closed once the
    // request's second is up, although bytes keep coming.
    fd = Post(1000, 10);
    const auto start = Clock::now();
    std::string got;
    // At ten bytes a second the body would need some 99 seconds, so the deadline of one second
    // always comes first. Reply does the waiting between bytes and resets `closed` in each round;
    // the limit of 4 s stops the loop if the server never closes.
    while (!closed && Clock::now() - start < std::chrono::seconds(4)) {
        send(fd, "b", 1, MSG_NOSIGNAL);
        got += Reply(fd, milliseconds(100), closed);
    }
    EXPECT_TRUE(closed) << "still open after 4 s";
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    // The route answers "got" with the size, so its absence shows that a body cut short was not
    // handed over as if it were whole.
    EXPECT_EQ(got.find("got "), std::string::npos) << got;
    close(fd);
}

TEST_F(Bodies, PastTheCapAConnectionStillSendingItsBodyMakesRoom)
{
    std::vector<int> slow;
    for (int i = 0; i < 4; ++i) {
        slow.push_back(Post(1000, 10));
        // Four connections fill the cap. The short pause gives them distinct ages, so that slow[0]
        // is clearly the oldest.
        std::this_thread::sleep_for(milliseconds(20));
    }
    bool closed = false;
    const int fd = Post(3, 3);
    EXPECT_NE(Reply(fd, milliseconds(3000), closed, "got 3").find("got 3"), std::string::npos);
    close(fd);
    // The oldest of the four was closed for it.
    Reply(slow[0], milliseconds(500), closed);
    EXPECT_TRUE(closed);
    for (int s : slow)
        close(s);
}

}  // namespace
