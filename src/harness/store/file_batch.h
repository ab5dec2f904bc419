#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>

#include "harness/core/confined_folder.h"

namespace pavlune {

// Whole files of the data folder replaced together: a kill at any moment leaves either every one
// of them as it was or every one replaced, never a mix.
//
// Each new file is written beside its target (in the same folder, so the rename that puts it in
// place never crosses file systems) as ".pva-batch-<batch>-<n>", n being the target's place in the
// plan. The plan is the journal `kJournal` at the top of the folder, replaced durably (written,
// synced, renamed) at each of its two states:
//   1. `begin`: the journal says "staging", with every target and the folders that staging makes;
//   2. `stage`: each new file written beside its target, none synced on its own;
//   3. `commit`: one sync of the file system puts every staged file on the disk, then the journal
//      says "placing": from here on the batch is decided;
//   4. `place`: each staged file renamed over its target (the replaced file keeps a second name
//      beside it, so that freeing its blocks is left to `finish`);
//   5. `finish`: the replaced files' second names removed, one sync, then the journal goes.
// `recover`, at the next start and before anything reads the folder, takes a "staging" journal back
// (the staged files and the folders made for them removed) and finishes a "placing" one (every file
// still staged renamed over its target), so the folder is one of the two states again.
//
// One batch at a time in a folder. The steps are blocking; each may run on any thread, one at a
// time. A target is renamed over whatever entry is there (a link is replaced, not written through),
// so callers resolve links that should be kept before they plan.
class FileBatch {
public:
    // The journal's name at the top of the folder.
    static const char* const kJournal;
    // What a batch has done, told to a watcher: a file staged or placed (with its place in the
    // plan), the batch decided, the batch done. For tests that stop the process at a given step.
    enum class Step { Staged, Committed, Placed, Finished };
    using Watch = std::function<void(Step step, int n)>;

    explicit FileBatch(std::shared_ptr<const ConfinedFolder> folder, Watch watch = {});
    // A batch not yet decided is taken back.
    ~FileBatch();
    FileBatch(const FileBatch&) = delete;
    FileBatch& operator=(const FileBatch&) = delete;

    // Step 1: plans to replace `targets` (paths relative to the folder, as the n of `stage`). A
    // journal left by a batch that nobody recovered is recovered first. Throws std::system_error or
    // ConfinementError; then nothing is planned.
    void begin(QStringList targets);

    // Step 2: a new, empty file for the n-th target, beside it, with the mode of the file there now
    // (if any); its folders are made when missing. Throws std::system_error (EISDIR when a folder is
    // in the target's place) or ConfinementError; the target is then left out of the batch.
    FileHandle stage(int n);
    // Leaves the n-th target out after all: its staged file is removed.
    void unstage(int n);

    // Step 3: decides the batch. Throws std::system_error; the batch is then taken back.
    void commit();

    // Step 4: renames each staged file over its target, in plan order, calling `before` with the
    // target first. Answers the targets that could not be put in place (each with the system's
    // text); those stay as they were, every other is replaced.
    using BeforeEach = std::function<void(const QString& target)>;
    std::map<QString, QString> place(const BeforeEach& before);

    // Step 5: the renames synced and the journal removed. Throws std::system_error; the next start
    // finishes the batch then.
    void finish();

    // Takes a batch that is not decided back: its staged files, the folders made for them and its
    // journal are removed. Nothing once it is decided.
    void abandon() noexcept;

    // The folder's batch that a stopped process left, finished or taken back. Answers what was done.
    enum class Recovery { Nothing, TakenBack, Finished };
    static Recovery recover(const ConfinedFolder& folder);

private:
    struct Plan;
    std::shared_ptr<const ConfinedFolder> _folder;
    Watch _watch;
    std::unique_ptr<Plan> _plan;
};

}  // namespace pavlune
