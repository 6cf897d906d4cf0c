#pragma once

// The services answer on their own queues, and everything the controller writes lives
// on the main thread: deliverOnMainThread hands each answer over.
#include "platform/MainThreadHandOff.h"
