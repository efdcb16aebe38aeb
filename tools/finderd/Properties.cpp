// Properties.cpp — the table of the properties finderd knows: what 'getd'
// answers and what 'setd' changes. A new property is one more row, with its
// functions in a file of their own.
#include "tools/finderd/Finder.h"
#include "tools/finderd/FinderdProtocol.h"

namespace finderd {

namespace {

const Property kProperties[] = {
    // The application's properties.
    {pSelection, false, GetSelectionProperty, SetSelectionProperty, SelectionItems},
    {kDesktopProperty, false, GetDesktopProperty, nullptr, DesktopItems},
    {kTrashProperty, false, GetTrashProperty, nullptr, nullptr},
    {kViewPreferencesProperty, false, nullptr, nullptr, nullptr},
    {kViewFontProperty, false, GetViewFontProperty, nullptr, nullptr},
    {kViewFontSizeProperty, false, GetViewFontSizeProperty, nullptr, nullptr},
    // Properties of items.
    {kInfoWindowProperty, true, nullptr, nullptr, nullptr},
    {kViewProperty, true, GetViewProperty, SetViewProperty, nullptr},
    {kPositionProperty, true, GetPositionProperty, SetPositionProperty, nullptr},
    // Properties of processes ('pvis' of the application is the Finder's own).
    {kProcessVisibleProperty, false, GetProcessVisibleProperty, SetProcessVisibleProperty, nullptr, true},
    {kKindProperty, true, GetKindProperty, SetKindProperty, nullptr},
    {kCommentProperty, true, GetCommentProperty, SetCommentProperty, nullptr},
    {kIconImageProperty, true, GetIconImageProperty, SetIconImageProperty, nullptr},
};

}  // namespace

const Property* FindProperty(DescType code, bool ofItem) {
  for (const Property& p : kProperties)
    if (p.code == code && p.ofItem == ofItem) return &p;
  return nullptr;
}

}  // namespace finderd
