/*
 * Builds the view of controls for a parameter web. A request goes from the static ViewFor to the
 * chosen theme; the default theme has the process's interface backend build the native controls
 * and wraps them in a BView. A missing web, a missing backend or a failed build comes back as
 * null.
 */
#include "kit/MediaTheme.h"

#include "kit/InterfaceBackend.h"
#include "kit/ParameterWeb.h"
#include "kit/View.h"

namespace {

// A view whose native side the interface backing built from a web.
class ParameterView : public BView {
public:
    ParameterView(BRect frame, std::unique_ptr<platform::NativeView> native)
        : BView(frame, "parameter view", B_FOLLOW_ALL_SIDES, B_WILL_DRAW, std::move(native))
    {
    }
};

class DefaultMediaTheme : public BMediaTheme {
public:
    DefaultMediaTheme() : BMediaTheme("Default", "The platform's default media theme") {}

    BView* MakeViewFor(BParameterWeb* web, const BRect* hintRect) override
    {
        platform::InterfaceBackend* backend = platform::CurrentInterfaceBackend();
        if (web == nullptr || backend == nullptr)
            return nullptr;
        BRect preferred;
        std::unique_ptr<platform::NativeView> native = backend->MakeParameterView(*web, &preferred);
        if (!native)
            return nullptr;
        // Only the origin moves: a frame 300 wide and 200 high with a hint at (10, 20) keeps its
        // size, and the hint's own width and height go unused.
        if (hintRect != nullptr)
            preferred.OffsetTo(hintRect->left, hintRect->top);
        return new ParameterView(preferred, std::move(native));
    }
};

}  // namespace

BMediaTheme::BMediaTheme(const char* name, const char* info, int32 id)
    : fName(name != nullptr ? name : ""), fInfo(info != nullptr ? info : ""), fID(id)
{
}

BMediaTheme::~BMediaTheme() = default;

BView* BMediaTheme::ViewFor(BParameterWeb* web, const BRect* hintRect, BMediaTheme* usingTheme)
{
    if (web == nullptr)
        return nullptr;
    BMediaTheme* theme = usingTheme != nullptr ? usingTheme : PreferredTheme();
    return theme->MakeViewFor(web, hintRect);
}

BMediaTheme* BMediaTheme::PreferredTheme()
{
    // Made on the first call and shared by all later ones, so callers must not delete it.
    static DefaultMediaTheme theme;
    return &theme;
}
