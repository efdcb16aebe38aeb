// A program that hands nothing down: the File Manager's Finder information
// policy and the scripting components are what the headers document for
// that case, whatever the preferences say and whatever the program links.
// A program of its own, so that nothing in it has set either.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cerrno>
#include <string>

#include "platform/files/FinderInfoStore.h"
#include "platform/files/Files.h"
#include "platform/osa/OSA.h"
#include "platform/preferences/CFPreferences.h"
#include "testing/TestSupport.h"

namespace {

std::string Attr(const std::string& path, const char* name) {
  std::string value(4096, '\0');
  ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
  if (n < 0) return errno == ENODATA ? "absent" : "error";
  value.resize(static_cast<size_t>(n));
  return value;
}

OSErr WriteLabel(const std::string& path, int label) {
  FSRef ref;
  OSErr err = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr);
  FSCatalogInfo info{};
  if (err == noErr) err = FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr);
  if (err != noErr) return err;
  info.finderInfo[9] = static_cast<UInt8>((info.finderInfo[9] & ~0x0E) | (label << 1));
  return FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info);
}

const char* kPlistHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";

}  // namespace

// The preferences switch both tag lists on and give the folder netatalk's
// form, but nobody handed a policy down: no list is made, a list that is
// there keeps step under the system's names, and the new Finder
// information is "finderinfo".
TEST(NothingHandedDown, FinderInfoWritesFollowTheDefaultPolicy) {
  tw::test::PrivateEnvironment env;
  tw::test::ScratchDir dir;
  ASSERT_EQ(::system(("mkdir -p '" + env.config() + "/macplatform/Preferences' '" + env.system() + "/Preferences'")
                         .c_str()),
            0);
  tw::test::WriteFile(env.config() + "/macplatform/Preferences/org.macplatform.files.plist",
                      std::string(kPlistHead) +
                          "<key>LabelTagsMacOS</key><true/><key>LabelTagsXdg</key><true/></dict></plist>\n");
  tw::test::WriteFile(env.system() + "/Preferences/org.macplatform.files.plist",
                      std::string(kPlistHead) + "<key>FinderInfoDefaultForms</key><dict><key>" + dir.path() +
                          "</key><string>netatalk</string></dict></dict></plist>\n");
  // The settings are there to be read: only nobody asked for them.
  auto present = [](CFStringRef key, CFStringRef user) {
    CFPropertyListRef value = CFPreferencesCopyValue(key, CFSTR("org.macplatform.files"), user, kCFPreferencesAnyHost);
    if (value != nullptr) CFRelease(value);
    return value != nullptr;
  };
  ASSERT_TRUE(present(CFSTR("LabelTagsMacOS"), kCFPreferencesCurrentUser));
  ASSERT_TRUE(present(CFSTR("FinderInfoDefaultForms"), kCFPreferencesAnyUser));

  const std::string plain = dir / "plain", tagged = dir / "tagged";
  tw::test::WriteFile(plain, "x");
  tw::test::WriteFile(tagged, "x");
  ASSERT_EQ(::setxattr(tagged.c_str(), "user.xdg.tags", "Work,Green", 10, 0), 0);

  ASSERT_EQ(WriteLabel(plain, 6), noErr);
  ASSERT_EQ(WriteLabel(tagged, 6), noErr);
  EXPECT_EQ(Attr(plain, "user.com.apple.metadata:_kMDItemUserTags"), "absent");
  EXPECT_EQ(Attr(plain, "user.xdg.tags"), "absent");
  EXPECT_EQ(Attr(plain, "user.org.netatalk.Metadata"), "absent");
  EXPECT_EQ(Attr(plain, "user.com.apple.FinderInfo"), std::string(9, '\0') + "\x0C" + std::string(22, '\0'));
  EXPECT_EQ(Attr(tagged, "user.xdg.tags"), "Work,Red");
  EXPECT_EQ(Attr(tagged, "user.com.apple.metadata:_kMDItemUserTags"), "absent");
  // Nor is GVfs metadata kept beside the label, though the preferences'
  // default for it is on.
  EXPECT_FALSE(macplatform::files::CurrentFinderInfoPolicy()->labelMetadata);
}

// Nothing registers the scripting components behind the program's back; the
// call registers both, and a second call changes nothing.
TEST(NothingHandedDown, ScriptingComponentsOnlyOnceAsked) {
  const ComponentDescription osa{kOSAComponentType, 0, 0, 0, 0};
  EXPECT_EQ(CountComponents(&osa), 0);
  EXPECT_EQ(OpenDefaultComponent(kOSAComponentType, kOSAGenericScriptingComponentSubtype),
            ComponentInstanceFromResult(badComponentInstance));
  RegisterScriptingComponents();
  RegisterScriptingComponents();
  EXPECT_EQ(CountComponents(&osa), 2);
  for (OSType subtype : {OSType(kOSAGenericScriptingComponentSubtype), OSType(kAppleScriptSubtype)}) {
    ComponentInstance ci = OpenDefaultComponent(kOSAComponentType, subtype);
    ASSERT_NE(ci, ComponentInstanceFromResult(badComponentInstance));
    ASSERT_NE(ci, nullptr);
    EXPECT_EQ(CloseComponent(ci), noErr);
  }
}
