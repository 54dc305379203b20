// Keys every secondary window answers: Escape and Ctrl+W close it, as its
// Close button or title bar box would (with any question that asks first).
#ifndef SENTROVA_WINDOWKEYS_H
#define SENTROVA_WINDOWKEYS_H

class wxTopLevelWindow;

void CloseOnEscapeOrCtrlW(wxTopLevelWindow* window);

#endif
