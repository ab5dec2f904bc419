#pragma once

#include <QString>

namespace pavlune {

// Where the program keeps its data. The desktop program locks the data folder before it loads
// the application library, so finding the folder stands apart from the store.
class DataFolder {
public:
    static constexpr const char* kName = "pavlune_harness";

    // The user's documents folder, or the system temporary folder when the platform has none.
    static QString documents();

    // The data folder of the process, created when missing (nothing else is written): `kName` in
    // the documents folder, or in the temporary folder when the documents folder cannot hold it.
    static QString root();
};

}  // namespace pavlune
