#pragma once
// Questions answered by the keys of someone still typing. A dialog hook that
// runs the program's forms as TScriptedDialogHook does, but shows their task
// dialogs as the interactive hook shows them (real boxes), and types one row
// of the key table into each box as soon as it is open, through its window
// as the window system gives keys. A box the keys left open is closed with
// Escape, as a person looking up would.
#include <QKeyCombination>
#include <QString>

#include <vector>

#include "ui/support/scripted_dialog_hook.h"

// A row of the key table: what someone typing on types into a question that
// came up under their hands.
struct TTypedKeys {
    const char* name;
    std::vector<QKeyCombination> keys;
    bool answers_yes;  // Alt with Yes's access key: the only row that answers Yes
};

// Space, Return, Enter, "y", "Y", "Bayern" (a word with a "y" in it) and Alt+Y.
const std::vector<TTypedKeys>& TypedKeysTable();
// The QTest column "keys" (an index into TypedKeysTable), one row each.
void AddTypedKeysRows();

class TTypedAnswersHook : public TScriptedDialogHook {
public:
    explicit TTypedAnswersHook(const TTypedKeys& typed) : typed(typed) {}

    // Records the request, shows the real box, types the keys into it.
    int TaskDialog(const TTaskDialogRequest& request) override;

    std::vector<int> answers;  // each box's result
    // The caption of the button that had the focus as each box opened.
    std::vector<QString> focused_buttons;
    QString failure;  // what went wrong while typing, empty when nothing

private:
    const TTypedKeys& typed;
};
