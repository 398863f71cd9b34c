#pragma once

// The visual controls, for code that builds a window from them.
#include "control.h"
#include "form.h"
#include "simplecontrols.h"
#include "splitter.h"
