// The web configuration file that Prometheus exporters share (YAML): TLS for
// the listening socket and the users of HTTP basic auth. Read at start and
// again whenever it changes; the files it names are read with it, so a
// running server never depends on files that may change under it.
#ifndef SENTROVA_EXPORTER_WEBCONFIG_H
#define SENTROVA_EXPORTER_WEBCONFIG_H

#include <map>
#include <string>
#include <vector>

struct TTlsSettings {
    bool enabled = false;
    std::string certPem;
    std::string keyPem;
    bool requireClientCert = false;  // RequireAndVerifyClientCert
    std::string clientCaPem;         // when requireClientCert
    // GnuTLS priority string with the allowed protocol versions.
    std::string priorities;

    bool operator==(const TTlsSettings& o) const;
    bool operator!=(const TTlsSettings& o) const { return !(*this == o); }
};

struct TWebConfig {
    TTlsSettings tls;
    std::map<std::string, std::string> users;  // name -> bcrypt hash
    // name -> "viewer", "operator" or "admin" (roles:, read by sentrova-server;
    // the exporter has no actions and answers every user alike)
    std::map<std::string, std::string> roles;
    std::vector<std::string> files;  // the files the config names, to watch for changes
};

// Reads the file at `path` and every file it names (relative names are taken
// from the file's own directory). False with `error` saying what is wrong and
// where: unreadable files, YAML errors, unknown keys, keys without their
// partners, hashes that are not bcrypt, certificates or keys GnuTLS refuses.
bool LoadWebConfig(const std::string& path, TWebConfig& config, std::string& error);

// What a client meets, for the log: "TLS on, basic auth on (2 users)",
// "TLS on, basic auth off", "plain HTTP, basic auth on (1 user)" or "plain HTTP".
std::string WebConfigSummary(const TWebConfig& config);

#endif
