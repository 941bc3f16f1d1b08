/*
 * Forwards to one MessageThreadLook, whose template arguments fix the client type, the method to
 * call and the interval for all clients.
 */
#include "processor/EditRequestLook.h"

#include "processor/MessageThreadLook.h"

namespace
{
using SharedLook = MessageThreadLook<EditRequestLook::Client, &EditRequestLook::Client::applyEditRequests,
                                     EditRequestLook::intervalMs>;
} // namespace

void EditRequestLook::add (Client& client)
{
    SharedLook::shared().add (client);
}

void EditRequestLook::remove (Client& client)
{
    SharedLook::shared().remove (client);
}
