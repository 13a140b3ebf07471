// Replacing a file so that a reader, also after a crash, finds either the
// old file or the whole new one: every program file that is written whole
// (volume and window snapshots, checkpoints, the diagnostics log cut back on
// a restart) goes through here.
//
// The new contents go to the temporary file "<name>.part" in the same
// folder, which is synced, renamed onto the name and then the folder synced,
// so that the rename itself survives a crash. The temporary name is fixed:
// one left by a killed run is removed by the next write of that name, and a
// listing of "*.chk" or "*.mhd" never shows a file that is still being
// written.
//
// What may stand at the name: nothing, or a regular file this process may
// open for writing (replaced; the new file gets its permission bits). A
// symbolic link there (the last component; folders on the way may be links)
// is refused, never followed or replaced: the write fails, nothing is
// written and the file the link points to is not touched. A folder or any
// other kind of file is refused too. Every reason names the file it
// concerns and, where the system refused, the system's error text.
//
// POSIX only; no state is shared, so any thread may use it, each object from
// one thread.
#pragma once

#include <cstddef>
#include <string>

namespace fileio {

// The temporary file that replaces `path`: path + ".part".
std::string temp_name(const std::string& path);

// One replacement of the file at `path`, in two steps: the constructor
// checks what stands at the name, removes a stale temporary file and creates
// a new, empty one, kept open for writing; commit() puts it in place.
// Nothing appears under the name before commit(). Whatever does not end in
// a successful commit() (a failed step, abandon(), the destructor, an
// exception in between) leaves the name as it was and removes the
// temporary file.
//
// The caller writes the temporary file through write(), through fd(), or by
// its name (a library that opens files itself, or every process of an
// MPI-IO job; then only one process holds this object and commits).
class Durable_replace {
  public:
    explicit Durable_replace(const std::string& path);
    ~Durable_replace();
    Durable_replace(const Durable_replace&) = delete;
    Durable_replace& operator=(const Durable_replace&) = delete;

    // False, with reason(), when the constructor refused the name or could
    // not create the temporary file.
    bool ready() const { return fd_ >= 0; }
    const std::string& reason() const { return reason_; }
    const std::string& path() const { return path_; }
    const std::string& temp_path() const { return temp_path_; }
    // The temporary file, open for writing at offset 0; -1 when not ready.
    int fd() const { return fd_; }

    // Writes all of `data` at the descriptor's offset. False, with reason()
    // naming the temporary file and the system's error, when that failed;
    // the replacement is then abandoned.
    bool write(const void* data, std::size_t bytes);

    // Whether commit() syncs the temporary file's data itself, or the caller
    // has done so (MPI_File_sync on every process of an MPI-IO write).
    enum class Data { sync, synced_by_caller };

    // Syncs the data (unless the caller did), closes the temporary file,
    // checks the name again (a symbolic link or folder that appeared there
    // meanwhile is refused as above), renames the temporary file onto it and
    // syncs the folder. False, with reason(), when not ready or any of it
    // failed; the name is then as it was, except when only the sync of the
    // folder failed: replaced() is then true, and the reason says that the
    // file is complete but may not survive a crash.
    bool commit(Data data = Data::sync);
    // Gives up: as if the destructor ran now.
    void abandon();

    // True once the rename onto the name succeeded.
    bool replaced() const { return replaced_; }

  private:
    // Sets reason_, gives up and returns false.
    bool fail(const std::string& reason);

    std::string path_;
    std::string temp_path_;
    std::string folder_;     // the name's folder, "." when it has none
    std::string file_;       // the last component of the name
    std::string temp_file_;  // and of the temporary file
    int folder_fd_ = -1;
    int fd_ = -1;               // the temporary file while it is this object's
    bool temp_exists_ = false;  // the temporary file is there to be removed
    bool replaced_ = false;
    std::string reason_;
};

}  // namespace fileio
