#pragma once

namespace pavlune {

// Runs the desktop application: the window through the QML engine over the Pavlune module. The
// arguments are handed to the application object; the application reads none of them.
int runApplication(int argc, char** argv);

}  // namespace pavlune
