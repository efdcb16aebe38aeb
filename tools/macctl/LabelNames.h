// LabelNames.h — labels by name, as every macctl command names them: the
// label table's names (CopyLabelColorAndName), in any case, or the number.
#pragma once

#include <string>

namespace macctl {

// The name of label `label` from the label table ("" when it has none).
std::string LabelName(int label);

// A label by number (0 to 7) or by name from the table, in any case; -1.
int ParseLabel(const std::string& text);

}  // namespace macctl
