#pragma once
// Event handlers the front, the views and the processor offer: progress
// (sender, percentage 0..100) and end of work.
#include <functional>

#include "imageio/TObject.h"

using TIEProgressHandler = std::function<void(TObject* sender, int percent)>;
using TNotifyHandler = std::function<void(TObject* sender)>;
