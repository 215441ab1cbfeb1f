#pragma once
// The "Line profile" question after a correlation map: save the profiles
// through the map to a text file?

#include "havrel/core/ui/themeddialog.h"

class CDlgLP : public ThemedDialog {
public:
    explicit CDlgLP(QWidget* parent);
    void DoDataExchange(CDataExchange&) override {}
};
