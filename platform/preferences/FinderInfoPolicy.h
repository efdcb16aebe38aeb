// FinderInfoPolicy.h — the File Manager's Finder information policy as the
// preferences set it, for a program's main to hand down:
//
//   files::SetFinderInfoPolicy(prefs::FinderInfoPolicyFromPreferences());
//
// Domain "org.macplatform.files":
//   - "LabelTagsMacOS", "LabelTagsXdg" (Booleans): make the macOS tag list /
//     user.xdg.tags on an item that has none. The current user's setting
//     wins over the any-user one; a value that is no Boolean is passed over;
//     both are off when neither says.
//   - "LabelGVfsMetadata" (Boolean): keep the GVfs metadata that file
//     managers show (Thunar's highlight, emblems) in step with each label
//     written (files/LabelMetadata.h). On when neither user says; it still
//     writes nothing where no GVfs metadata service is reachable.
//   - "FinderInfoDefaultForms" (any user, any host only): a dictionary from
//     absolute folder paths to form names ("netatalk", "stream",
//     "finderinfo", "appledouble", "hfsplus"), e.g. {"/srv/share":
//     "netatalk"}. A name that is no form, or a path that is not absolute,
//     is left out.
//
// The label names are left to the system's (empty) here; the label database
// adds its table's (TWdb_FinderInfoPolicy), and that is what each
// program's main hands down.
#pragma once

#include "platform/files/FinderInfoStore.h"

namespace macplatform::prefs {

// The policy the preferences set, read on the first call and kept for the
// life of the process: a label write must not read a file each time.
const files::FinderInfoPolicy& FinderInfoPolicyFromPreferences();

}  // namespace macplatform::prefs
