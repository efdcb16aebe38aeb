// LabelNames.h — labels by name, as every macctl command names them: the
// label table's names, then the system's, in any case, or the number.
#pragma once

#include <string>

namespace macctl {

// The name of label `label` from the label table ("" when it has none).
std::string LabelName(int label);

// A label by number (0 to 7) or by name, in any case: the label table's
// names first (as main handed them down from the stored table, without
// seeding it), then the system's (None, Gray ... Orange), which stay valid
// when the table renames a label; -1.
int ParseLabel(const std::string& text);

}  // namespace macctl
