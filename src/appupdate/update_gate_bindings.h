// Copyright 2026 The Brenvik Authors.
#pragma once

namespace brenvik::runtime {
class Bindings;
}  // namespace brenvik::runtime

// Offers the update gate to the game module as the table `UpdatePackageManager`:
//
//   UpdatePackageManager.CheckAppVersion(titleData, callback, useLocal)
//       titleData: a table of text to text, or nil; callback: function(flag), or nil;
//       useLocal: boolean, nil for false. The app version check as the start-up runs it: the
//       answer comes through the callback, at once or, for an optional prompt, at the press.
//   UpdatePackageManager.CheckResVersion(titleData, callback)
//       titleData: a table of text to text, or nil; callback: function(flag), or nil.
//       Returns nothing; the answer comes through the callback as UpdatePackageManager::
//       CheckResVersion gives it (possibly never).
//   UpdatePackageManager.IsUpdateCheckedToday()  -> boolean
//   UpdatePackageManager.SetUpdateCheckedToday()    stores today's day marker
//   UpdatePackageManager.GetForceUpdateData()    -> the stored rules copy ("" when none)
//   UpdatePackageManager.SetForceUpdateData(text)   replaces the stored rules copy
//   UpdatePackageManager.GetUpdateType()
//       -> EUpdatePackageType number of the installed version in the rules parsed last
//          (ignore 0, force 1, choice 2); raises a Lua error with the message when the
//          installed version has to be parsed and does not parse.
//   UpdatePackageManager.UpdatePackageRemoteData()
//       -> the rules parsed last as JSON text ({"UpdateData": {...}}, nulls kept), or nil.
//   UpdatePackageManager.ShowUpdateUI(type, subType, callback)
//       type: EUpdateType number (App 0, Res 1, Count 2); subType: EUpdatePackageType number
//       (ignore 0, force 1, choice 2); any other 32-bit number is passed on as it is. callback:
//       function(flag), or nil. Raises a Lua error with the gate's message when the prompt
//       asset holds no prompt component.
//
// Arguments of the wrong kind raise a Lua error naming the function. A Lua callback that raises
// when it is answered is logged ("[AppUpdate] answer handler raised: ...") and goes no further.
// Register before the game module is loaded: a module sees the bindings present at its load.
// Main thread only.
void RegisterUpdateGateBindings(brenvik::runtime::Bindings& bindings);
