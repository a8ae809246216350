#pragma once
// An update window that lives for one test: created and destroyed as the
// application object would, its OnCreate and OnDestroy included.

#include "app/UpdateHelper.h"

#include <memory>

struct UpdateWindow {
    UpdateWindow() : form(std::make_unique<TFormUpdate>(nullptr)) { form->DoCreate(); }
    ~UpdateWindow()
    {
        if (form)
            form->DoDestroy();
    }
    // Starts over with a fresh window.
    void Renew()
    {
        form->DoDestroy();
        form = std::make_unique<TFormUpdate>(nullptr);
        form->DoCreate();
    }
    TFormUpdate* operator->() const { return form.get(); }
    TFormUpdate* get() const { return form.get(); }
    std::unique_ptr<TFormUpdate> form;
};
