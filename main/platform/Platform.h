// The platform contract: everything the bridge takes from the desktop.
// One backend implements it and is chosen when linking.
#pragma once

#include "platform/Accessibility.h"
#include "platform/Applications.h"
#include "platform/Clipboard.h"
#include "platform/Events.h"
#include "platform/Files.h"
#include "platform/KeyboardLayouts.h"
#include "platform/Names.h"
#include "platform/Panels.h"
#include "platform/Process.h"
#include "platform/RunLoop.h"
#include "platform/Values.h"
