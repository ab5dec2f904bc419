#pragma once

#include <QString>
#include <exception>
#include <stdexcept>

namespace pavlune {

// An operation that cannot proceed in the current state of the program (a process that would not
// start, a service that is not ready).
class StateError : public std::runtime_error {
public:
    explicit StateError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The name of an error's type as the program reports it: the class name without its namespaces
// ("StoreError", "runtime_error").
QString errorTypeName(const std::exception& error);

// The type name and the text of the exception that is being handled, for use inside a catch block;
// anything that is not a std::exception reports as "UnknownError".
QString currentErrorTypeName();
QString currentErrorText();
// The failure being handled as replies show it: a StateError reads "Bad state: " and its message,
// any other failure its text.
QString currentFailureText();

}  // namespace pavlune
