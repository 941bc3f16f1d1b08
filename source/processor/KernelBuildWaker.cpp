/*
 * Forwards to one timer shared by the library, which calls wakeBuilderIfRequested on each listed
 * client every intervalMs milliseconds, on the message thread, while a client is listed.
 */
#include "processor/KernelBuildWaker.h"

#include "processor/MessageThreadLook.h"

namespace
{
using SharedWaker = MessageThreadLook<KernelBuildWaker::Client, &KernelBuildWaker::Client::wakeBuilderIfRequested,
                                      KernelBuildWaker::intervalMs>;
} // namespace

void KernelBuildWaker::add (Client& client)
{
    SharedWaker::shared().add (client);
}

void KernelBuildWaker::remove (Client& client)
{
    SharedWaker::shared().remove (client);
}

bool KernelBuildWaker::isRunning()
{
    return SharedWaker::shared().isRunning();
}
