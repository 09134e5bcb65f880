#include "cloud/group_login_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/group_login_store.h"
#include "support/recorded_boxes.h"
#include "support/temp_dir.h"

namespace murvik {
namespace {

class GroupLoginFormTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  platform::KeyStore store_{dir_.File("keystore.json")};
  std::vector<std::string> boxes_;
  test::RecordedBoxes record_{boxes_, true};
};

TEST_F(GroupLoginFormTest, ShowsTheRememberedLoginOnlyWhileTheBoxIsSet) {
  const TGroupLoginForm fresh = GroupLoginFormShow(store_);
  EXPECT_TRUE(fresh.save) << "nothing stored: the box starts set";
  EXPECT_EQ(fresh.group, "");

  WriteGroupLogin(store_, GroupLogin{true, "plant", "pass1234"});
  TGroupLoginForm form = GroupLoginFormShow(store_);
  EXPECT_EQ(form.group, "plant");
  EXPECT_EQ(form.password, "pass1234");

  WriteGroupLogin(store_, GroupLogin{false, "plant", "pass1234"});
  form = GroupLoginFormShow(store_);
  EXPECT_FALSE(form.save);
  EXPECT_EQ(form.group, "") << "a cleared box shows empty edits";
}

TEST_F(GroupLoginFormTest, OkTrimsChecksAndWritesAsTheBoxSays) {
  const struct {
    TGroupLoginForm form;
    bool closes;
    GroupLogin stored;
  } cases[] = {
      {{" plant ", "\tpass1234 ", true}, true, {true, "plant", "pass1234"}},
      {{"plant", "pass1234", false}, true, {false, "", ""}},
      {{"plant", "   ", true}, false, {true, "kept", "kept"}},
      {{"", "pass1234", true}, false, {true, "kept", "kept"}},
  };
  for (const auto& c : cases) {
    WriteGroupLogin(store_, GroupLogin{true, "kept", "kept"});
    boxes_.clear();
    TGroupLoginForm form = c.form;
    EXPECT_EQ(GroupLoginFormOk(form, store_), c.closes) << c.form.group;
    const GroupLogin stored = ReadGroupLogin(store_);
    EXPECT_EQ(stored.save, c.stored.save) << c.form.group;
    EXPECT_EQ(stored.name, c.stored.name) << c.form.group;
    EXPECT_EQ(stored.pwd, c.stored.pwd) << c.form.group;
    EXPECT_EQ(boxes_, c.closes ? std::vector<std::string>{} : std::vector<std::string>{"组名和密码不能为空"});
  }
}

TEST_F(GroupLoginFormTest, ChangePasswordHandsOverTheEditsAndKeepsTheNewPassword) {
  std::string askedGroup, askedCurrent;
  std::optional<std::string> answer;
  auto dialog = [&](const std::string& group, const std::string& current) {
    askedGroup = group;
    askedCurrent = current;
    return answer;
  };
  TGroupLoginForm form{"", "old", true};
  EXPECT_FALSE(GroupLoginFormChangePassword(form, store_, dialog));
  EXPECT_EQ(boxes_, std::vector<std::string>{"组名和密码不能为空"});
  EXPECT_EQ(askedGroup, "") << "the password dialog is not shown";

  form = {" plant ", " old1pass ", true};
  EXPECT_FALSE(GroupLoginFormChangePassword(form, store_, dialog)) << "cancelled";
  EXPECT_EQ(askedGroup, "plant");
  EXPECT_EQ(askedCurrent, "old1pass");
  EXPECT_EQ(form.password, "old1pass");

  answer = "new2pass8";
  ASSERT_TRUE(GroupLoginFormChangePassword(form, store_, dialog));
  EXPECT_EQ(form.password, "new2pass8");
  EXPECT_EQ(ReadGroupLogin(store_).pwd, "new2pass8") << "remembered at once with the box set";

  form = {"plant", "new2pass8", false};
  answer = "third3pass";
  ASSERT_TRUE(GroupLoginFormChangePassword(form, store_, dialog));
  EXPECT_EQ(ReadGroupLogin(store_).pwd, "new2pass8") << "a cleared box writes nothing";
}

}  // namespace
}  // namespace murvik
