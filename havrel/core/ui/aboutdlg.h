#pragma once
// "About Orvane": the product line with the version, the application icon,
// a second line, and OK.

#include <QDialog>

class QLabel;

class CAboutDlg : public QDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    QString ProductText() const;

private:
    QLabel* product_ = nullptr;
};

// The text of the product line.
QString AboutProductText();
