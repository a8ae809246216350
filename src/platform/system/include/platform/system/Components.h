#pragma once
// The objects events are raised by, and components, which own the components
// made with them.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The root of every object that can be an event's sender.
class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

// A plain notification: the object that raised it.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// A component owns the components created with it as their owner and destroys
// them, last created first, when it is destroyed itself.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner) : owner_(AOwner) {}
    ~TComponent() override
    {
        while (!owned_.empty())
            owned_.pop_back();
    }

    TComponent* Owner() const { return owner_; }

    std::string Name;
    long Tag = 0;

    // Whether a form designer hosts the component; never the case at run time.
    bool Designing() const { return designing_; }
    void SetDesigning(bool Value) { designing_ = Value; }

    int ComponentCount() const { return static_cast<int>(owned_.size()); }
    TComponent* Components(int Index) const { return owned_.at(static_cast<std::size_t>(Index)).get(); }

    // Creates a component owned by this one.
    template <class T, class... Args>
    T* CreateOwned(Args&&... args)
    {
        auto component = std::make_unique<T>(this, std::forward<Args>(args)...);
        T* raw = component.get();
        owned_.push_back(std::move(component));
        return raw;
    }

private:
    TComponent* owner_;
    bool designing_ = false;
    std::vector<std::unique_ptr<TComponent>> owned_;
};
