// The conditions of the rows an action carries out (components, registry values, programs run by
// the setup). A condition that cannot be evaluated (a syntax error, brackets nested too deep) says
// nothing about its row: outside an uninstall the row is not passed over as if it were false, the
// running action fails naming it; a removal goes on without the row.
#pragma once

#include <string>

namespace JxSetup::Data {

class JxData;

// True when the condition holds (an empty one always does). `row` names the row in the log line and
// the failure ("component {id}"); `actionName` is the running action's. `failed` tells whether this
// check failed the action.
bool _cond_RowHolds(JxData& data, const std::u16string& condition, const std::u16string& row,
                    const std::u16string& actionName, bool& failed);

} // namespace JxSetup::Data
