// Replacing a file so that a reader sees either the old file or the whole new
// one: the new contents go to a temporary file beside the file to be
// replaced, which is renamed onto it once complete. A name that is a
// symbolic link is written through, as opening it for writing would: the
// file at the end of the link is replaced and the link stays.
//
// POSIX only; no state is shared, so any thread may use it.
#pragma once

#include <string>

namespace fileio {

// The file that writing through `path` changes: `path` itself, or, when its
// last component is a symbolic link, the end of the chain of links (a
// relative link read from the link's own folder), whether that file exists
// yet or not. The folders on the way are not resolved: a rename within the
// target's folder needs none of that. False, with `reason`, when a link
// cannot be read or the chain is longer than 40 links (a loop).
bool resolve_write_target(const std::string& path, std::string& target, std::string& reason);

// One replacement of the file at `path`. The constructor resolves the
// target, checks that it could be written (an existing file is opened for
// writing without truncating it; for a missing one, its folder must allow
// creating a file) and creates the temporary file "<target>.XXXXXX" beside
// it with the target's permission bits (a new file's default under the
// umask when it did not exist). Nothing appears under the target's name
// before commit(). The caller writes the temporary file by name, then
// commits. Whatever does not end in a successful commit() leaves the target
// as it was and removes the temporary file.
class Atomic_write {
  public:
    explicit Atomic_write(const std::string& path);
    ~Atomic_write();
    Atomic_write(const Atomic_write&) = delete;
    Atomic_write& operator=(const Atomic_write&) = delete;

    // False, with reason(), when the constructor could not prepare the
    // temporary file.
    bool ready() const { return !temp_.empty(); }
    const std::string& reason() const { return reason_; }
    const std::string& temp_path() const { return temp_; }
    const std::string& target() const { return target_; }

    // Renames the temporary file onto the target. False, with reason(), when
    // not ready or the rename fails.
    bool commit();
    // Gives up: as if the destructor ran now.
    void abandon();

  private:
    std::string target_;
    std::string temp_;  // empty: none (not ready, committed or abandoned)
    std::string reason_;
};

}  // namespace fileio
