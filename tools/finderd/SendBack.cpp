// SendBack.cpp — the private 'MPfd'/'back': the Finder sends an event to
// whoever asked, so that a receiver can see an event that truly comes from
// the Finder's process (a test of "is the sender the Finder", for one).
//
// The request's 'clas' and 'ID  ' (type codes) give the class and ID of the
// event sent back; its '----', if any, becomes that event's '----'. The
// event goes to the request's sender ('addr'), and the Finder waits for the
// answer (at most kSendBackTimeoutTicks; meanwhile it serves others). The
// answer's '----' becomes the reply's '----', and the answer's handler
// error becomes this handler's error.
#include "tools/finderd/Finder.h"
#include "tools/finderd/FinderdProtocol.h"

namespace finderd {

namespace {

// Half a minute: long enough for any handler that answers, short enough
// that a client that never answers does not keep the request for long.
constexpr SInt32 kSendBackTimeoutTicks = 30 * 60;

[[nodiscard]] OSErr ReadCode(const AppleEvent* event, AEKeyword key, OSType* code) {
  DescType type = typeNull;
  Size size = 0;
  return AEGetParamPtr(event, key, typeType, &type, code, sizeof *code, &size);
}

}  // namespace

OSErr HandleSendBack(const AppleEvent* event, AppleEvent* reply, SInt32) {
  AEEventClass cls = 0;
  AEEventID id = 0;
  OSErr err = ReadCode(event, kFinderdSendBackClass, &cls);
  if (err == noErr) err = ReadCode(event, kFinderdSendBackID, &id);
  if (err != noErr) return err;
  ScopedDesc sender, direct, back, answer;
  err = AEGetAttributeDesc(event, keyAddressAttr, typeWildCard, &sender);
  if (err != noErr) return err;
  err = AEGetParamDesc(event, keyDirectObject, typeWildCard, &direct);
  if (err != noErr && err != errAEDescNotFound) return err;
  err = AECreateAppleEvent(cls, id, sender.get(), kAutoGenerateReturnID, kAnyTransactionID, &back);
  if (err == noErr && direct.type() != typeNull) err = AEPutParamDesc(&back, keyDirectObject, direct.get());
  if (err == noErr)
    err = AESend(back.get(), &answer, kAEWaitReply, kAENormalPriority, kSendBackTimeoutTicks, nullptr, nullptr);
  if (err != noErr) return err;
  SInt16 handlerError = 0;
  DescType type = typeNull;
  Size size = 0;
  if (AEGetParamPtr(answer.get(), keyErrorNumber, typeSInt16, &type, &handlerError, sizeof handlerError, &size) ==
          noErr &&
      handlerError != 0)
    return handlerError;
  ScopedDesc value;
  err = AEGetParamDesc(answer.get(), keyDirectObject, typeWildCard, &value);
  if (err == errAEDescNotFound) return noErr;  // the answer carries no value
  if (err == noErr && WantsReply(reply)) err = AEPutParamDesc(reply, keyDirectObject, value.get());
  return err;
}

}  // namespace finderd
