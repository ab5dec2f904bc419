// The SSH settings kept in the key store (read as the sandbox's and the workspace's records) and the
// lines of the known-hosts file, on arbitrary text.
#include <QString>

#include "harness/core/json.h"
#include "services/sandbox/ssh_config.h"
#include "services/sandbox/ssh_known_hosts.h"
#include "services/sandbox/ssh_workspace_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const pavlune::Json json = pavlune::parseJsonOrDiscarded(text);
    if (json.is_object()) {
        (void)pavlune::SshConfig::fromJson(json).toJson();
        (void)pavlune::SshWorkspaceConfig::fromJson(json).toJson();
    }
    for (const QString& line : QString::fromUtf8(text.data(), qsizetype(size)).split('\n'))
        (void)pavlune::KnownHostLine::parse(line);
    return 0;
}
