// Static texts for markup on Linux: GTK's own label draws markup, bold included, on any number of lines.
#include "installer/markup_text.h"

wxStaticTextBase* NewMarkupStaticText(wxWindow* parent) { return new wxStaticText(parent, wxID_ANY, wxEmptyString); }
