#pragma once
// The flows that open the crystal editor: the Crystal command, the 3-D
// viewer's Edit buttons and the New command. Each keeps a snapshot of the
// model while the editor is open and puts it back when the user cancels.

class CHavrelApp;
class CHavrelView;

// How the editor starts.
struct CrystalEditorStart {
    // The 3-D viewer's Edit: the record and position of the picked atom
    // (-1: the Crystal command, which starts with nothing selected).
    int record = -1;
    int position = -1;
    // The New command: system 6, "p1", a = b = c = 1, right angles, and a
    // new one-record structure.
    bool newStructure = false;

    // The 3-D viewer's Edit on position `position` of record `record`.
    static CrystalEditorStart Site(int record, int position)
    {
        CrystalEditorStart start;
        start.record = record;
        start.position = position;
        return start;
    }
};

// Runs the editor modally. OK keeps the edited model (with the angles of
// the editor's fields) and lets the STEM panel and the 3-D viewer catch up
// with it; Cancel restores the model exactly as it was. A model without
// records, or whose first record has no position, opens with the position
// fields at 0, 0, 0.
void RunCrystalEditor(CHavrelApp& app, CHavrelView* view, const CrystalEditorStart& start = {});
