#pragma once
#include <string>
#include <vector>

namespace platform {

// A multi-line text view that engines log into.
class Memo {
 public:
  virtual ~Memo() = default;
  virtual void Add(const std::string& line) = 0;
  virtual int LineCount() const = 0;
  virtual std::string Line(int index) const = 0;  // 0-based
  virtual void SetLine(int index, const std::string& text) = 0;
  virtual void Clear() = 0;
  virtual bool Visible() const = 0;
};

// A memo kept in memory (also what tests read).
class StringMemo : public Memo {
 public:
  void Add(const std::string& line) override { lines_.push_back(line); }
  int LineCount() const override { return static_cast<int>(lines_.size()); }
  std::string Line(int index) const override { return lines_.at(index); }
  void SetLine(int index, const std::string& text) override { lines_.at(index) = text; }
  void Clear() override { lines_.clear(); }
  bool Visible() const override { return visible_; }
  void SetVisible(bool v) { visible_ = v; }
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
  bool visible_ = true;
};

// The "." rule shared by the engines' log writers: "." appends "*" to the last
// line while it is shorter than 30 characters, else starts a new line "*".
// Any other text is a new line. Returns without effect on an empty "." memo
// other than adding "*".
void AppendLogLine(Memo& memo, const std::string& text);

}  // namespace platform
