// The job factory of the running program: download and conversion jobs of engine/Objs.h.
//
// Each job made here is an engine thread that frees itself when it ends; its IJob lives from
// creation until the core's terminate handler for it has returned, then goes with the thread.
// The jobs resolve with the catalogue current when they recognise their address and keep that
// catalogue alive while they run, also when a newer one is loaded meanwhile. A conversion owns
// copies of the choices it was given, so the presets may change while it runs.
//
// Main thread only (the jobs report on the main thread through the main dispatcher).
#pragma once

#include "app/core/CoreInterfaces.h"

namespace reelwink {

class TRealJobFactory : public IJobFactory
{
public:
    IJob* CreateDownloader(const TDownloadJobSettings& Settings, IJobEvents& Events) override;
    IJob* CreateConverter(const TConvertJobSettings& Settings, IJobEvents& Events) override;
};

}  // namespace reelwink
