/*
 * Reads the YAML web configuration into a fresh TWebConfig and copies it to the caller's once
 * every check has passed, so a failed load leaves the settings in force untouched. LoadWebConfig
 * walks the sections in order: TLS, users, then roles, which are checked against the users just
 * read. ParseTls pulls the PEM files into memory, builds the GnuTLS priority string and has
 * CheckWithGnutls try the result out. Helpers report through `error` or throw YAML exceptions, and
 * LoadWebConfig catches those and puts the config path in front of the message.
 */
#include "WebConfig.h"

#include <gnutls/gnutls.h>
#include <yaml-cpp/yaml.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "BasicAuth.h"

namespace {

// `text` is assigned only on success. An empty file is no error here and gives an empty string;
// callers decide what that means.
bool ReadFile(const std::string& path, std::string& text, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    text = s.str();
    return true;
}

// With the config at "/etc/app/web.yml", "cert.pem" becomes "/etc/app/cert.pem": the cut keeps the
// slash. A config path without a slash leaves the name relative to the working directory. An empty
// name stays empty rather than turning into the directory.
std::string Resolve(const std::string& configPath, const std::string& name)
{
    if (name.empty() || name[0] == '/')
        return name;
    const size_t slash = configPath.rfind('/');
    return slash == std::string::npos ? name : configPath.substr(0, slash + 1) + name;
}

// Keys this exporter does not know are errors: a misspelt `basic_auth_users`
// must not leave the exporter open.
bool OnlyKnownKeys(const YAML::Node& map, const char* where, std::initializer_list<const char*> known,
                   std::string& error)
{
    if (!map.IsMap()) {
        error = std::string(where) + " must be a mapping";
        return false;
    }
    for (const auto& kv : map) {
        // A key that is not a scalar makes this conversion throw, which LoadWebConfig turns into
        // an error.
        const std::string key = kv.first.as<std::string>();
        bool ok = false;
        for (const char* k : known)
            ok = ok || key == k;
        if (!ok) {
            error = std::string("unknown key '") + key + "' in " + where;
            return false;
        }
    }
    return true;
}

// A missing key, a null and an empty string all come back as "", so callers treat them alike. A
// list or mapping throws with its position in the file.
std::string Scalar(const YAML::Node& map, const char* key)
{
    const YAML::Node n = map[key];
    // The `!n` test has to come first: yaml-cpp throws when the type of a missing node is asked
    // for.
    if (!n || n.IsNull())
        return "";
    if (!n.IsScalar())
        throw YAML::Exception(n.Mark(), std::string(key) + " must be a single value");
    return n.as<std::string>();
}

// The rank is an index that ParseTls compares and also uses to pick from `gnutlsNames`, so both
// tables must keep the same order, oldest first. An unknown name, including one in other letter
// case, gives -1.
int VersionRank(const std::string& v)
{
    static const char* const names[] = {"TLS10", "TLS11", "TLS12", "TLS13"};
    for (int i = 0; i < 4; ++i)
        if (v == names[i])
            return i;
    return -1;
}

// Lets unique_ptr free the credentials on each of the early returns in CheckWithGnutls.
struct CredentialsDeleter {
    void operator()(gnutls_certificate_credentials_st* c) const { gnutls_certificate_free_credentials(c); }
};

// A trial run: the settings are loaded into temporary GnuTLS objects that are thrown away, so bad
// files are reported with a reason at load time instead of as a daemon that does not start.
bool CheckWithGnutls(const TTlsSettings& tls, std::string& error)
{
    gnutls_certificate_credentials_t raw = nullptr;
    if (gnutls_certificate_allocate_credentials(&raw) != GNUTLS_E_SUCCESS) {
        error = "cannot set up TLS";
        return false;
    }
    std::unique_ptr<gnutls_certificate_credentials_st, CredentialsDeleter> cred(raw);
    // gnutls_datum_t has no const form, hence the casts. The datum points into the strings of
    // `tls` and copies nothing.
    gnutls_datum_t cert{reinterpret_cast<unsigned char*>(const_cast<char*>(tls.certPem.data())),
                        static_cast<unsigned>(tls.certPem.size())};
    gnutls_datum_t key{reinterpret_cast<unsigned char*>(const_cast<char*>(tls.keyPem.data())),
                       static_cast<unsigned>(tls.keyPem.size())};
    // Besides parsing both PEM texts, GnuTLS checks that the key belongs to the certificate.
    int rc = gnutls_certificate_set_x509_key_mem(cred.get(), &cert, &key, GNUTLS_X509_FMT_PEM);
    if (rc < 0) {
        error = std::string("cert_file and key_file do not make a usable certificate and key: ") + gnutls_strerror(rc);
        return false;
    }
    if (tls.requireClientCert) {
        gnutls_datum_t ca{reinterpret_cast<unsigned char*>(const_cast<char*>(tls.clientCaPem.data())),
                          static_cast<unsigned>(tls.clientCaPem.size())};
        rc = gnutls_certificate_set_x509_trust_mem(cred.get(), &ca, GNUTLS_X509_FMT_PEM);
        // This call returns the number of certificates it took. Zero is therefore a failure too,
        // for a file without any, and has no GnuTLS error text to add.
        if (rc <= 0) {
            error = std::string("client_ca_file holds no usable certificate") +
                    (rc < 0 ? std::string(": ") + gnutls_strerror(rc) : "");
            return false;
        }
    }
    const char* where = nullptr;
    gnutls_priority_t prio = nullptr;
    rc = gnutls_priority_init(&prio, tls.priorities.c_str(), &where);
    if (rc < 0) {
        error = std::string("min_version and max_version give no usable TLS version: ") + gnutls_strerror(rc);
        return false;
    }
    // Only whether the string parses matters here; the server passes the text itself to its
    // daemon.
    gnutls_priority_deinit(prio);
    return true;
}

// Expects `files` to be empty on entry, since the certificate and key are read back as files[0]
// and files[1]. On failure `tls` and `files` may be partly filled, so the caller has to discard
// them.
bool ParseTls(const YAML::Node& node, const std::string& path, TTlsSettings& tls, std::vector<std::string>& files,
              std::string& error)
{
    if (!OnlyKnownKeys(node, "tls_server_config",
                       {"cert_file", "key_file", "client_auth_type", "client_ca_file", "min_version", "max_version"},
                       error))
        return false;
    const std::string certFile = Scalar(node, "cert_file");
    const std::string keyFile = Scalar(node, "key_file");
    const std::string authType = Scalar(node, "client_auth_type");
    const std::string caFile = Scalar(node, "client_ca_file");
    const std::string minVersion = Scalar(node, "min_version");
    const std::string maxVersion = Scalar(node, "max_version");
    // Having just one of the two is refused; past this point both are set or both are empty.
    if (certFile.empty() != keyFile.empty()) {
        error = certFile.empty() ? "tls_server_config has key_file but no cert_file"
                                 : "tls_server_config has cert_file but no key_file";
        return false;
    }
    if (certFile.empty()) {
        // Other TLS keys without a certificate are an error, because ignoring them would serve
        // plain HTTP to someone who asked for TLS.
        if (!authType.empty() || !caFile.empty() || !minVersion.empty() || !maxVersion.empty()) {
            error = "tls_server_config needs cert_file and key_file";
            return false;
        }
        return true;  // present but empty: plain HTTP
    }
    tls.enabled = true;
    files.push_back(Resolve(path, certFile));
    files.push_back(Resolve(path, keyFile));
    if (!ReadFile(files[0], tls.certPem, error) || !ReadFile(files[1], tls.keyPem, error))
        return false;
    if (authType.empty() || authType == "NoClientCert") {
        // A CA file without required client certificates would have no effect, so it is refused
        // rather than silently ignored.
        if (!caFile.empty()) {
            error = "client_ca_file is set but client_auth_type is not RequireAndVerifyClientCert";
            return false;
        }
    } else if (authType == "RequireAndVerifyClientCert") {
        if (caFile.empty()) {
            error = "client_auth_type RequireAndVerifyClientCert needs client_ca_file";
            return false;
        }
        tls.requireClientCert = true;
        files.push_back(Resolve(path, caFile));
        if (!ReadFile(files.back(), tls.clientCaPem, error))
            return false;
    } else {
        error = "client_auth_type '" + authType + "' is not supported; use NoClientCert or RequireAndVerifyClientCert";
        return false;
    }
    // TLS 1.2 at least unless told otherwise, as other exporters do.
    const int least = minVersion.empty() ? 2 : VersionRank(minVersion);
    // Ranks run from 0 to 3, so with no max_version the range goes up to TLS 1.3.
    const int most = maxVersion.empty() ? 3 : VersionRank(maxVersion);
    if (least < 0 || most < 0) {
        error = "TLS version '" + (least < 0 ? minVersion : maxVersion) + "' is not one of TLS10, TLS11, TLS12, TLS13";
        return false;
    }
    // The defaults count as well: max_version TLS11 on its own gives least 2 and most 1 and is
    // refused, so allowing older versions takes an explicit min_version.
    if (least > most) {
        error = "min_version " + minVersion + " is above max_version " + maxVersion;
        return false;
    }
    static const char* const gnutlsNames[] = {"+VERS-TLS1.0", "+VERS-TLS1.1", "+VERS-TLS1.2", "+VERS-TLS1.3"};
    // All versions are removed first, then the allowed range is added back. TLS12 to TLS13 gives
    // "NORMAL:-VERS-ALL:+VERS-TLS1.2:+VERS-TLS1.3".
    tls.priorities = "NORMAL:-VERS-ALL";
    for (int v = least; v <= most; ++v)
        tls.priorities += std::string(":") + gnutlsNames[v];
    return CheckWithGnutls(tls, error);
}

}  // namespace

// Compares file contents, not names, so a certificate renewed under the same path counts as a
// change. The server starts a new daemon when this says the settings differ; a field left out here
// would not take effect on a reload.
bool TTlsSettings::operator==(const TTlsSettings& o) const
{
    return enabled == o.enabled && certPem == o.certPem && keyPem == o.keyPem &&
           requireClientCert == o.requireClientCert && clientCaPem == o.clientCaPem && priorities == o.priorities;
}

std::string WebConfigSummary(const TWebConfig& config)
{
    std::string text = config.tls.enabled ? "TLS on" : "plain HTTP";
    const size_t users = config.users.size();
    // The missing auth is spelled out only beside TLS; without users or TLS the text is just
    // "plain HTTP".
    if (users > 0)
        text += ", basic auth on (" + std::to_string(users) + (users == 1 ? " user)" : " users)");
    else if (config.tls.enabled)
        text += ", basic auth off";
    return text;
}

bool LoadWebConfig(const std::string& path, TWebConfig& config, std::string& error)
{
    std::string text;
    if (!ReadFile(path, text, error))
        return false;
    // Everything is gathered here first, so no error return leaves `config` half changed.
    TWebConfig loaded;
    try {
        const YAML::Node root = YAML::Load(text);
        if (root.IsNull()) {
            config = loaded;  // an empty file: plain HTTP, no auth
            return true;
        }
        if (!OnlyKnownKeys(root, "the top level", {"tls_server_config", "basic_auth_users", "roles"}, error)) {
            error = path + ": " + error;
            return false;
        }
        // A section that is present but null counts as absent. ParseTls gets the config's path to
        // resolve the file names against.
        if (root["tls_server_config"] && !root["tls_server_config"].IsNull() &&
            !ParseTls(root["tls_server_config"], path, loaded.tls, loaded.files, error)) {
            error = path + ": " + error;
            return false;
        }
        const YAML::Node users = root["basic_auth_users"];
        if (users && !users.IsNull()) {
            if (!users.IsMap()) {
                error = path + ": basic_auth_users must map user names to bcrypt hashes";
                return false;
            }
            for (const auto& kv : users) {
                const std::string name = kv.first.as<std::string>();
                const std::string hash = kv.second.IsScalar() ? kv.second.as<std::string>() : "";
                // Basic auth sends "user:password" and the name ends at the first colon, so a name
                // containing one could never match.
                if (name.empty() || name.find(':') != std::string::npos) {
                    error = path + ": basic_auth_users: '" + name + "' cannot be a user name (empty or with ':')";
                    return false;
                }
                if (!IsBcryptHash(hash)) {
                    error = path + ": basic_auth_users: the hash of '" + name +
                            "' is not a bcrypt hash (make one with htpasswd -nBC 10 " + name + ")";
                    return false;
                }
                loaded.users[name] = hash;
            }
        }
        // Has to follow the users, as each role is looked up among them. A user without a role is
        // accepted and simply has no entry in `roles`.
        const YAML::Node roles = root["roles"];
        if (roles && !roles.IsNull()) {
            if (!roles.IsMap()) {
                error = path + ": roles must map user names to viewer, operator or admin";
                return false;
            }
            for (const auto& kv : roles) {
                const std::string name = kv.first.as<std::string>();
                // A list or mapping as the role becomes "", which the check of the allowed names
                // below refuses.
                const std::string role = kv.second.IsScalar() ? kv.second.as<std::string>() : "";
                if (loaded.users.count(name) == 0) {
                    error = path + ": roles: '" + name + "' is not a user of basic_auth_users";
                    return false;
                }
                if (role != "viewer" && role != "operator" && role != "admin") {
                    error = path + ": roles: the role of '" + name + "' is '" + role +
                            "', not viewer, operator or admin";
                    return false;
                }
                loaded.roles[name] = role;
            }
        }
    } catch (const YAML::Exception& e) {
        // Catches syntax errors from the parser as well as the throws from Scalar and the string
        // conversions, including those inside ParseTls.
        error = path + ": " + e.what();
        return false;
    }
    config = loaded;
    return true;
}
