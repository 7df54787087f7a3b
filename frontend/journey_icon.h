// The journey line's icon as both windows name it for a screen reader: what the tone means, or
// nothing where no icon is shown (idle, running).
#pragma once

#include "journey.h"
#include "window_texts.h"

namespace quarvo {

inline const char* journeyIconName(JourneyTone tone)
{
    switch (tone) {
    case JourneyTone::Success:
        return windowtext::ICON_SUCCESS_NAME;
    case JourneyTone::Failure:
        return windowtext::ICON_FAILURE_NAME;
    case JourneyTone::Waiting:
        return windowtext::ICON_WAITING_NAME;
    case JourneyTone::Idle:
    case JourneyTone::Running:
        break;
    }
    return "";
}

} // namespace quarvo
