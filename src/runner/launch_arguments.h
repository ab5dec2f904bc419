#pragma once

#include <QStringList>

namespace pavlune {

// The program's command-line arguments as the application receives them: every argument after the
// program's name, in order, read as UTF-8; one that is not valid UTF-8 becomes an empty text in its
// place, so the arguments after it keep their positions. Read before Qt takes its own options out
// of the list, so an argument such as "-reverse" reaches the application too.
QStringList launchArguments(int argc, const char* const* argv);

}  // namespace pavlune
