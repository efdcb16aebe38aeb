// OSA.cpp — the OSA calls: each one a selector sent to the instance's
// component; and the registration of the two scripting components, which a
// program asks for in its main.
#include "platform/osa/OSA.h"

#include "platform/osa/ComponentDispatch.h"

using macplatform::osa::OSACall;

namespace {

// Hands the filled call record to the instance's component under the given selector and returns
// the component's result unchanged, so every OSA call below is one dispatch with no checks of its
// own.
OSAError Call(ComponentInstance ci, SInt16 selector, OSACall* call) { return CallComponentSelector(ci, selector, call); }

}  // namespace

// The Component Manager hands back the record it holds for a description
// and entry point registered before, so a second call changes nothing.
void RegisterScriptingComponents() {
  // Both descriptions share the manufacturer code and zero flags and mask, and differ only in
  // subtype, which is how an open by type and subtype picks one of the two.
  const ComponentDescription generic{kOSAComponentType, kOSAGenericScriptingComponentSubtype, 'twpl', 0, 0};
  const ComponentDescription ascr{kOSAComponentType, kAppleScriptSubtype, 'twpl', 0, 0};
  // Each name is passed as a Pascal string, its first byte a length; the entry points come from
  // ComponentDispatch.
  RegisterComponent(&generic, macplatform::osa::GenericComponent, 1,
                    reinterpret_cast<ConstStr255Param>("\031Generic Scripting System"));
  RegisterComponent(&ascr, macplatform::osa::AscrComponent, 1, reinterpret_cast<ConstStr255Param>("\004ascr"));
}

OSAError OSACompile(ComponentInstance scriptingComponent, const AEDesc* sourceData, SInt32 modeFlags,
                    OSAID* previousAndResultingScriptID) {
  // Only the fields this selector reads are set; the component takes the rest of the record as
  // OSACall leaves them.
  OSACall call;
  call.in = sourceData;
  call.mode = modeFlags;
  // The same pointer carries the script to replace in and the resulting ID out, so the component
  // reads it before writing it.
  call.ioID = previousAndResultingScriptID;
  return Call(scriptingComponent, kOSASelectCompile, &call);
}

OSAError OSALoad(ComponentInstance scriptingComponent, const AEDesc* scriptData, SInt32 modeFlags,
                 OSAID* resultingScriptID) {
  OSACall call;
  call.in = scriptData;
  call.mode = modeFlags;
  // Unlike OSACompile, the pointed-to ID is only written, never read as a previous script.
  call.ioID = resultingScriptID;
  return Call(scriptingComponent, kOSASelectLoad, &call);
}

OSAError OSAStore(ComponentInstance scriptingComponent, OSAID scriptID, DescType desiredType, SInt32 modeFlags,
                  AEDesc* resultingScriptData) {
  OSACall call;
  call.id = scriptID;
  call.type = desiredType;
  call.mode = modeFlags;
  call.out = resultingScriptData;
  return Call(scriptingComponent, kOSASelectStore, &call);
}

// The context ID is unnamed and dropped here, so no component ever sees it.
OSAError OSAExecute(ComponentInstance scriptingComponent, OSAID compiledScriptID, OSAID, SInt32 modeFlags,
                    OSAID* resultingScriptValueID) {
  OSACall call;
  call.id = compiledScriptID;
  call.mode = modeFlags;
  call.ioID = resultingScriptValueID;
  return Call(scriptingComponent, kOSASelectExecute, &call);
}

OSAError OSADisplay(ComponentInstance scriptingComponent, OSAID scriptValueID, DescType desiredType,
                    SInt32 modeFlags, AEDesc* resultingText) {
  OSACall call;
  call.id = scriptValueID;
  call.type = desiredType;
  call.mode = modeFlags;
  call.out = resultingText;
  return Call(scriptingComponent, kOSASelectDisplay, &call);
}

OSAError OSAScriptError(ComponentInstance scriptingComponent, OSType selector, DescType desiredType,
                        AEDesc* resultingErrorDescription) {
  OSACall call;
  // This field carries the error selector (number, message or range), not the component selector
  // passed to Call.
  call.selector = selector;
  call.type = desiredType;
  call.out = resultingErrorDescription;
  return Call(scriptingComponent, kOSASelectScriptError, &call);
}

OSAError OSADispose(ComponentInstance scriptingComponent, OSAID scriptID) {
  OSACall call;
  call.id = scriptID;
  // Every ID except the script ID is left unset.
  return Call(scriptingComponent, kOSASelectDispose, &call);
}

OSAError OSASetScriptInfo(ComponentInstance scriptingComponent, OSAID scriptID, OSType selector, SInt32 value) {
  OSACall call;
  call.id = scriptID;
  call.selector = selector;
  call.value = value;
  return Call(scriptingComponent, kOSASelectSetScriptInfo, &call);
}

OSAError OSAGetScriptInfo(ComponentInstance scriptingComponent, OSAID scriptID, OSType selector, SInt32* result) {
  OSACall call;
  call.id = scriptID;
  call.selector = selector;
  // The component writes the answer through this pointer; nothing here reads it back.
  call.result = result;
  return Call(scriptingComponent, kOSASelectGetScriptInfo, &call);
}

OSAError OSAGetHandlerNames(ComponentInstance scriptingComponent, SInt32 modeFlags, OSAID scriptID,
                            AEDescList* resultingHandlerNames) {
  OSACall call;
  call.mode = modeFlags;
  call.id = scriptID;
  call.out = resultingHandlerNames;
  return Call(scriptingComponent, kOSASelectGetHandlerNames, &call);
}

OSAError OSAGenericToRealID(ComponentInstance genericScriptingComponent, OSAID* theScriptID,
                            ComponentInstance* theExactComponent) {
  OSACall call;
  // The generic ID is overwritten in place with the real component's ID, and the real instance
  // comes back through exact.
  call.ioID = theScriptID;
  call.exact = theExactComponent;
  return Call(genericScriptingComponent, kOSASelectGenericToRealID, &call);
}
