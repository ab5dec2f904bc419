#pragma once

#include <QString>
#include <stdexcept>

namespace pavlune {

// A failure of the data folder: a name that leaves it, a folder or file that cannot be written.
class StoreError : public std::runtime_error {
public:
    explicit StoreError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

}  // namespace pavlune
