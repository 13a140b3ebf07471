// The rotation of a run's checkpoints: the older ones removed once a new
// one is safely on disk.
#pragma once

#include <string>

// Rotation, called once checkpoint_name(prefix, newest_step) is safely on
// disk. Among the regular files in prefix's folder named exactly as
// checkpoint_name names a step, keeps the `keep` with the largest steps not
// above newest_step and removes the other such files. Files of larger steps,
// symbolic links, folders, .part files and every other name are never
// touched. Removes nothing when keep < 1 or the newest checkpoint is not
// there. `report` gets one line ("removed <file>", "cannot remove <file>:
// <error>", …) per action or refusal, and stays empty when there was
// nothing to do.
void remove_older_checkpoints(const std::string& prefix, int keep, long long newest_step,
                              std::string& report);
