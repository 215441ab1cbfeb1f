/*
 * Stores the document's title and copies it into the main frame's caption whenever the frame or
 * the title is set.
 */
#include "havrel/core/ui/havreldoc.h"

#include "havrel/core/ui/mainfrm.h"

void CHavrelDoc::SetFrame(CMainFrame* frame)
{
    frame_ = frame;
    // Without a frame the title is only stored; a later SetFrame shows it.
    if (frame_)
        frame_->UpdateFrameTitle(title_);
}

void CHavrelDoc::SetTitle(const std::string& title)
{
    title_ = title;
    if (frame_)
        frame_->UpdateFrameTitle(title_);
}
