// Static texts for markup on Windows: the system's static text shows markup as plain text, so the labels that
// carry markup draw it themselves.
#include "installer/markup_text.h"

wxStaticTextBase* NewMarkupStaticText(wxWindow* parent) { return new MarkupStaticText(parent, wxID_ANY); }
