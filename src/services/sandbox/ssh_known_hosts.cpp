/*
 * Reads and edits a known-hosts file as text, one entry per line. Both the lookup and the removal
 * read the whole file anew, parse it line by line and compare host names with the form that
 * entryName builds. Nothing is cached between calls, so changes made to the file by libssh are
 * seen by the next call.
 */
#include "services/sandbox/ssh_known_hosts.h"
#include "harness/core/save_file.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>

namespace pavlune {

namespace {

// A file that cannot be opened reads as no lines. Text ending in a newline yields a last empty
// element, which lets forget restore that newline when it joins the lines.
QStringList readLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n');
}

// Compares whole names as text: patterns are not expanded and hashed names do not match.
bool names(const KnownHostLine& entry, const QString& name) {
    return entry.hosts.contains(name, Qt::CaseInsensitive);
}

}  // namespace

std::optional<KnownHostLine> KnownHostLine::parse(const QString& line) {
    static const QRegularExpression spaces(QStringLiteral("[ \\t]+"));
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith('#') || trimmed.startsWith('@'))
        return std::nullopt;
    const QStringList fields = trimmed.split(spaces, Qt::SkipEmptyParts);
    if (fields.size() < 3)
        return std::nullopt;
    // Strict decoding: one invalid character rejects the line instead of being skipped, which
    // would yield a different key.
    const auto decoded =
        QByteArray::fromBase64Encoding(fields[2].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    KnownHostLine entry;
    entry.hosts = fields[0].split(',', Qt::SkipEmptyParts);
    entry.keyType = fields[1];
    entry.key = *decoded;
    // A first field made of commas alone, such as ",", splits into no hosts.
    if (entry.hosts.isEmpty())
        return std::nullopt;
    return entry;
}

// Port 2222 on "box" gives "[box]:2222", so the same host can hold different keys on different
// ports.
QString SshKnownHosts::entryName(const QString& host, int port) {
    return port == 22 ? host : "[" + host + "]:" + QString::number(port);
}

QString SshKnownHosts::fingerprintOf(const QByteArray& key) {
    // The digest's 32 bytes make 44 base64 characters, of which the last is padding, so 43 are
    // shown.
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256);
    return "SHA256:" + QString::fromLatin1(digest.toBase64(QByteArray::OmitTrailingEquals));
}

std::optional<QString> SshKnownHosts::fingerprint(const QString& host, int port) const {
    const QString name = entryName(host, port);
    for (const QString& line : readLines(_path)) {
        const auto entry = KnownHostLine::parse(line);
        // The first matching line wins, even when the host has further lines for other key types.
        if (entry && names(*entry, name))
            return fingerprintOf(entry->key);
    }
    return std::nullopt;
}

bool SshKnownHosts::forget(const QString& host, int port) const {
    const QString name = entryName(host, port);
    QStringList kept;
    for (const QString& line : readLines(_path)) {
        const auto entry = KnownHostLine::parse(line);
        // Lines that do not parse, such as comments and markers, are kept as they stand. A
        // matching line is dropped whole, including any other hosts it lists.
        if (!entry || !names(*entry, name))
            kept << line;
    }
    // An empty answer from the save means that it succeeded.
    return saveFileWhole(_path, kept.join('\n').toUtf8()).isEmpty();
}

}  // namespace pavlune
