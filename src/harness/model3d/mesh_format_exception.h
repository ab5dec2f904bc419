#pragma once

#include <QString>
#include <stdexcept>

namespace pavlune {

// A mesh file that cannot be read, or a mesh that cannot be written, with the message shown to the
// user; what() is that message alone (UTF-8).
class MeshFormatException : public std::runtime_error {
public:
    explicit MeshFormatException(const QString& message)
        : std::runtime_error(message.toStdString()), _message(message) {}

    const QString& message() const { return _message; }

private:
    QString _message;
};

}  // namespace pavlune
