#pragma once
// Command routing: every window that takes part in the main menu's commands
// is a CommandTarget. OnCmdMsg(id, false) asks whether the target handles the
// command (the menu greys what nobody handles); OnCmdMsg(id, true) runs it.

class CommandTarget {
public:
    virtual ~CommandTarget() = default;
    virtual bool OnCmdMsg(int id, bool execute) = 0;
};
