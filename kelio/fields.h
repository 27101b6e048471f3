// One-line input fields and key readers. A field edits a program variable
// at the cursor and returns the key that ended the edit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kelio/keyboard.h"

// What a field's check says of the value it holds.
enum class Validity { Accept, Reject };

class InputField {
public:
    // Judges the value the field holds; a rejected value keeps the field.
    using Validator = std::function<Validity(InputField& field)>;

    virtual ~InputField() = default;
    InputField(const InputField&) = delete;
    InputField& operator=(const InputField&) = delete;

    virtual void Load() = 0;
    virtual int Edit(Keyboard& keyboard) = 0;
    virtual Validity Validate() { return validator_ ? validator_(*this) : Validity::Accept; }
    // True when the last key ends the field.
    virtual bool FilterKey(Keyboard& keyboard);
    virtual void PutChar(int ch, Keyboard& keyboard);
    // Handles the editing key held as the last key.
    virtual void EditKey(Keyboard& keyboard);

    void SetValidator(Validator validator) { validator_ = std::move(validator); }
    // In insert mode, a character typed into a full field (its last place
    // taken) ends the edit instead of pushing the last character out; the
    // caller then puts it where the text can go on. Overflowed() says so.
    void SetOverflowExit(bool on) { overflowExit_ = on; }
    bool Overflowed() const { return overflowed_; }
    int LastKey() const { return lastKey_; }
    const std::string& Text() const { return text_; }
    int Position() const { return position_; }
    void SetPosition(int position) { position_ = position < 0 ? 0 : position; }
    int MaxLength() const { return maxLength_; }
    int X() const { return x_; }
    int Y() const { return y_; }

protected:
    explicit InputField(int maxLength) : maxLength_(maxLength < 0 ? 0 : maxLength) {}

    // Cuts or blank-pads the text to the maximum length (none when 0).
    void PadText();
    void PadText(int length);
    // Keeps the cursor inside the field.
    void ClampPosition();
    void Show(const std::string& text);
    void Blanks(int count);
    void PlaceCursor();
    // Loads and shows the value at the cursor, which becomes the field's
    // place, and reads the first key.
    void StartEdit(Keyboard& keyboard);
    // Blanks the shown value and starts over from `text` at the first
    // position (a first key that replaces the value).
    void StartOver(const std::string& text);
    // Reads keys until one ends the field: a key `typed` accepts goes into
    // the text, any other is an editing key.
    void EditKeys(Keyboard& keyboard, const std::function<bool(int key)>& typed);
    // Puts the pasted text in as typed characters (its line breaks as
    // blanks), as far as the field has room.
    void PutPaste(Keyboard& keyboard, const std::function<bool(int key)>& typed);

    Validator validator_;
    int lastKey_ = 0;
    int x_ = 1, y_ = 1;
    int position_ = 0;
    int maxLength_ = 0;
    std::string text_;
    bool overflowExit_ = false;
    bool overflowed_ = false;
};

// Reads one key, or one key out of an allowed set. Nothing is drawn. On a
// keyboard with nobody at it, the safe key (named by whoever asks) is the
// answer; without one the question cannot be answered and is an error.
class KeyReader : public InputField {
public:
    KeyReader() : InputField(0) {}
    explicit KeyReader(std::string allowed, int safeKey = 0)
        : InputField(0), allowed_(std::move(allowed)), safeKey_(safeKey) {}
    // For a question whose answer can discard work: keys typed ahead and
    // any key that came in a burst of input (a paste into a terminal
    // without bracketed paste) are no answer.
    void GuardAgainstBursts() { guarded_ = true; }

    void Load() override {}
    int Edit(Keyboard& keyboard) override;
    Validity Validate() override { return Validity::Accept; }

private:
    std::optional<std::string> allowed_;
    int safeKey_ = 0;
    bool guarded_ = false;
};

class StringField : public InputField {
public:
    StringField(std::string& variable, int width) : InputField(width), variable_(variable) {}
    void Load() override;
    int Edit(Keyboard& keyboard) override;

private:
    std::string& variable_;
};

class IntegerField : public InputField {
public:
    IntegerField(std::int32_t& variable, int width) : InputField(width), variable_(variable) {}
    void Load() override;
    int Edit(Keyboard& keyboard) override;

private:
    std::int32_t& variable_;
};

class RealField : public InputField {
public:
    RealField(double& variable, int width, int precision)
        : InputField(width), variable_(variable), precision_(precision < 0 ? 0 : precision) {}
    void Load() override;
    int Edit(Keyboard& keyboard) override;
    void PutChar(int ch, Keyboard& keyboard) override;
    void EditKey(Keyboard& keyboard) override;
    int Precision() const { return precision_; }

private:
    int PointIndex() const;
    // True when one more character fits: a free place or a blank at the end.
    bool HasRoom() const;
    void RewriteFrom(int from);
    void KeepDecimals(int point, int lengthBefore);

    double& variable_;
    int precision_;
};

class LogicalField : public InputField {
public:
    explicit LogicalField(bool& variable) : InputField(1), variable_(variable) {}
    void Load() override;
    int Edit(Keyboard& keyboard) override;
    void PutChar(int ch, Keyboard& keyboard) override;

private:
    bool& variable_;
};

// Waits for one key of theKeyboard.
int GetKey();

// A key reader over the characters of `allowed`, for OutputWindow::Input.
// safeKey is the answer a run without a keyboard takes (the one that loses
// nothing); 0 when the question must never be asked without one.
std::unique_ptr<InputField> KeyPrompt(const std::string& allowed, int safeKey = 0);
// The same for a question whose answer can discard work (see
// KeyReader::GuardAgainstBursts).
std::unique_ptr<InputField> GuardedKeyPrompt(const std::string& allowed, int safeKey = 0);

// The text of a decimal number the way fields and output windows show it:
// with precision > 0 exactly that many decimals, otherwise six decimals with
// the trailing zeros removed ("12.", "0.25").
std::string FormatReal(double value, int precision);
