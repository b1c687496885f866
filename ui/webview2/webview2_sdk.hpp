#pragma once

// Microsoft's WebView2 SDK header, as MinGW-w64 can take it: its EventToken.h is
// MinGW's eventtoken.h (the build tree has a shim under the SDK's name).
#include <windows.h>

#include <oaidl.h>
#include <objidl.h>

#include "WebView2.h"
