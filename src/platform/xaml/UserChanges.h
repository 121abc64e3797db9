#pragma once

#include "platform/xaml/EventSource.h"

#include <utility>

namespace Platform::Xaml {

// Subscribes handler to the changes of a control the user makes (a pick, a move of the
// track), leaving out those code makes to show a value: a page that shows what an image
// holds never writes it back as if it had been chosen.
template <class Sender, class Args, class Handler>
auto OnUsersChange(EventSource<Sender&, const Args&>& source, Handler handler) {
    return source.Add([handler = std::move(handler)](Sender& sender, const Args& e) {
        if (e.ByUser) handler(sender, e);
    });
}

} // namespace Platform::Xaml
