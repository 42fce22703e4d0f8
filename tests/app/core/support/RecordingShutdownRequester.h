// A stand-in for the system's power-off request: counts the requests and never asks the system.
#pragma once

#include "platform/system/ShutdownRequester.h"

namespace reelwink::test {

class RecordingShutdownRequester : public IShutdownRequester
{
public:
    int Requests = 0;
    bool RequestShutdown() override
    {
        ++Requests;
        return true;
    }
};

}  // namespace reelwink::test
