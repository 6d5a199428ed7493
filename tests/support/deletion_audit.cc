// Linked into every test binary: every deletion in the tests also checks all
// live objects for a pointer into what the deleted objects held that the
// borrower registry missed (release builds leave the check off).
#include "scene/scene_tree.h"

namespace {

const bool kAuditOn = [] {
  vm::SetBorrowerAudit(true);
  return true;
}();

}  // namespace
