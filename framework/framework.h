// Our small application and dialog layer over Win32.
#pragma once

#include "app.h"
#include "font.h"
#include "message_map.h"
#include "wnd.h"
