#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <string_view>

#include "harness/core/json.h"

namespace pavlune {

// What validating a manifest found: errors refuse it, warnings are only shown.
struct CreatorValidation {
    QStringList errors;
    QStringList warnings;

    bool ok() const { return errors.isEmpty(); }
    Json toJson() const;
};

// The runtime state a validation reads: the ids of the active manifests and the HTTP allowlist
// (host names and "*.domain" wildcards).
struct CreatorValidationContext {
    QSet<QString> activeIds;
    QStringList allowlist;
};

// Whether the allowlist admits a host: an entry equal to it, or a "*.domain" wildcard for a host
// with at least one label in front of the domain. An empty allowlist admits nothing.
bool isHostAllowed(const QString& host, const QStringList& allowlist);

// Whether a request header carries credentials (Authorization, Cookie, Proxy-Authorization, in any
// case); an http action never sends one.
bool isCredentialHeader(const QString& name);

// Why a request header cannot be sent as written, "" when it can. The name must be an HTTP token
// and the value free of CR, LF and NUL: a colon, white space or a line break there would end the
// header early and start one the action never declared (a credential header past the filter).
QString headerFault(const QString& name, const QString& value);

// Why a request method cannot be sent as written, "" when it can: it must be an HTTP token, since
// white space or a line break in it would end the request line early and start a header.
QString methodFault(const QString& method);

// Whether a manifest id has the form that may name a file.
bool isValidManifestId(const QString& id);

// Every rule over an already decoded value.
CreatorValidation validateManifest(const Json& value, const CreatorValidationContext& context);

// Every rule over text from outside. Never throws: text that is not JSON (invalid UTF-8 and nesting
// too deep included) is one error.
CreatorValidation validateManifestText(std::string_view text, const CreatorValidationContext& context) noexcept;

}  // namespace pavlune
