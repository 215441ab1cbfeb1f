#pragma once
// The document: it holds nothing but its title; all data lives in the
// application object and every file is handled by the main view's commands.
// Its title makes the main frame's caption.

#include <string>

class CMainFrame;

class CHavrelDoc {
public:
    explicit CHavrelDoc(CMainFrame* frame = nullptr) : frame_(frame) {}
    void SetFrame(CMainFrame* frame);
    void SetTitle(const std::string& title);
    const std::string& GetTitle() const { return title_; }

private:
    CMainFrame* frame_;
    std::string title_ = "Untitled";
};
