#include "settings/options.h"

void C1Click(Context& ctx) { OptionClick(ctx, OptionBox::C1); }
void C2Click(Context& ctx) { OptionClick(ctx, OptionBox::C2); }
void C3Click(Context& ctx) { OptionClick(ctx, OptionBox::C3); }
void OptionClick(Context&, OptionBox) {}
void RefreshOptions(Context&) {}
