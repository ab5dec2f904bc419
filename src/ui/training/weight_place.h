#pragma once

#include <QString>

namespace pavlune {

// Where a local weight file lies, judged by the folder it is really in (links and ".." resolved),
// never by the text of its path: only the data folder's "models" and "downloads" hold weights the
// page may delete.
struct WeightPlace {
    enum Folder { Models, Downloads, Elsewhere, Missing };
    Folder folder = Missing;
    QString name;  // the file's name in that folder
};

// The place of `path` for the data folder `dataFolder`. Missing when the path is empty or names no
// file.
WeightPlace weightPlaceOf(const QString& path, const QString& dataFolder);

// Deletes the file `name` directly in `downloadsFolder`, through the kernel's confinement to that
// folder: a name that leads out of it is refused. Throws with the system's text.
void removeDownloadedWeight(const QString& downloadsFolder, const QString& name);

}  // namespace pavlune
