// Reelwink: downloads videos from web pages and streams and converts them with ffmpeg.
#include "app/gui/Application.h"
#include "foundation/Settings.h"
#include "platform/system/SecretStore.h"
#include "platform/system/SystemShutdownRequester.h"

int main(int argc, char** argv)
{
    reelwink::SetSecretBackend(&reelwink::SecretServiceBackend());
    static reelwink::TSystemShutdownRequester shutdown;
    return reelwink::RunApplication(argc, argv, shutdown);
}
