// The two operation tables a FileObject can carry, and the three operations
// both share. Internal to src/res.
#pragma once

#include "res/file_object.h"

namespace vm::detail {

extern const FileOperations kLooseFileOperations;
extern const FileOperations kArchiveEntryOperations;

bool WrapObject(FileObject* object);
bool UnwrapObject(FileObject* object);
bool ReleaseObject(FileObject* object);

}  // namespace vm::detail
