#pragma once
#include "BatchUI/OptionForms/FormModel.h"

namespace tessary::ui {

class LoginItem;
class UserDefaults;

// The "Camera Card" settings section a host places in its form (after the
// options and naming sections): the switch that lets a mounted card's new
// photos be processed, and, while it is on, whether the program opens at
// login, with a note on how it works. The switch lives in the user defaults;
// the login state is read from the login item, and read again after every
// change, so a refused change springs back.
class CameraCardSection : public FormPane {
    Q_OBJECT
public:
    static constexpr const char* sectionId = "cameraCard";
    static constexpr const char* enabledRowId = "cameraCardAuto";
    static constexpr const char* loginRowId = "cameraCardAtLogin";
    static constexpr const char* noteRowId = "cameraCardNote";

    // `loginItem` names the program ("Open <name> at Login"); both must
    // outlive the section.
    CameraCardSection(UserDefaults& defaults, LoginItem& loginItem, QObject* parent = nullptr);

    QList<FormSection> sections() const override;
    void apply(const FormEdit& edit) override;

    bool enabled() const;
    bool atLogin() const { return atLogin_; }

private:
    UserDefaults& defaults_;
    LoginItem& loginItem_;
    bool atLogin_ = false;
};

} // namespace tessary::ui
