// The texts that the demo machine's programs left in memory. Written with
// line feeds here; the machine holds them with CR LF line ends, as a DOS
// editor writes them.
#include <string>
#include <string_view>

#include "machines/demo/demo_machine.h"

namespace pilk::demo {
namespace {

// Copies the text and puts a carriage return before every line feed, so "a\nb" (3 bytes) becomes
// "a\r\nb" (4 bytes). The input must use bare line feeds: a text that already had CR LF would come
// out with CR CR LF. Empty input gives an empty string.
std::string Crlf(std::string_view text) {
  std::string out;
  // The extra fortieth is room for one carriage return per 40 characters. It is a hint, not a
  // limit: the modem text has 18 line ends in fewer than 500 characters, more than the 12 or fewer
  // places this adds, and the string then simply grows.
  out.reserve(text.size() + text.size() / 40);
  for (char c : text) {
    // Only the carriage return is conditional. The line feed itself is appended by the next
    // statement, like any other character, which keeps the pair in the order CR, LF.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// LetterPhrase and SharedPhrase each occur here once, and each must stay whole on its line.
// Rewrapping a paragraph so that a line ends inside one of them would put CR LF between its words,
// and a search for the phrase as written would miss it. The text starts right after the opening
// parenthesis, so it has no blank first line, and it ends with a line end.
constexpr std::string_view LetterLf = R"(Dear Margaret,

Thank you for your long letter, and for the photographs of the
harbour. We pinned the one of the fishing boats above the kitchen
table, and Peter says it makes the whole room smell of salt.

The move is nearly done. The last boxes came up the hill on
Thursday in the back of a borrowed van, and we spent the evening
sitting on them because the chairs were still in the barn. The
house is colder than we expected, but the stove works once you
learn its moods, and the view from the upstairs window is worth
every draught. On clear mornings you can see the river all the way
down to the old mill.

I have started on the garden at last. The previous owners left a
tangle of brambles along the south wall, and under them I found a
row of gooseberry bushes that nobody had picked for years. There is
also a pear tree that leans so far over the lane that the postman
has to duck. I am told it gives more fruit than any family could
eat, so you must come in September and help us with it.

Work is quieter than it was in the city. The library opens three
days a week, and on the other two I teach the evening class in
bookkeeping at the village hall. My students are a baker, two
farmers, a retired sea captain and a girl of sixteen who is cleverer
than all of us put together. We meet in a room that smells of floor
polish and wet coats, and I have never enjoyed teaching more.

Peter sends his love. He has taken up carpentry and is building a
bench for the porch, slowly, with a great deal of measuring and a
certain amount of language I will not repeat. The dog has already
decided that the bench is hers.

Please write soon and tell us how your mother is keeping. We think
of you both often, and the spare room is ready whenever you can get
away.

With love from us both,

Helen
)";

// Holds neither search phrase, so it adds no hits to those searches. In a raw literal the
// indentation is part of the text, and a closing parenthesis is harmless unless a double quote
// follows it directly, which would end the literal.
constexpr std::string_view MinutesLf = R"(MINUTES OF THE HARBOUR TRUST
Meeting held in the reading room on 3 October

Present: J. Pellow (chair), M. Treloar, A. Hosking, R. Vine and the
secretary.

1. Apologies were received from Mrs Clemo, who is still unwell.

2. The minutes of the last meeting were read and signed.

3. The east pier. Mr Treloar reported that the stones loosened by the
   August storm have been reset, but that the mortar will not cure
   properly before the spring. The trust agreed to keep the steps
   closed to visitors over the winter.

4. Moorings. Eleven boats have paid for the coming year. Two moorings
   remain vacant, and the secretary was asked to write to the families
   on the waiting list.

5. The lamp on the harbour wall has failed again. Mr Vine offered to
   climb up and look at it himself; the chair asked him, with some
   feeling, to wait for the electrician.

6. Any other business. The roof of the fish market still leaks above
   the ice store. A collection for the lifeboat crew raised forty-two
   pounds.

The meeting closed at nine o'clock. The next meeting will be held on
the first Tuesday in November.
)";

// Stops in the middle of a sentence, so its last words are no sign that the tail was lost. It is
// longer than 1,024 bytes and therefore cannot fit in two sectors of 512.
constexpr std::string_view RecipeLf = R"(PLUM JAM (makes about ten jars)

You will need four pounds of ripe plums, four pounds of sugar and
half a pint of water.

Wash the plums and cut them in half, taking out the stones. Crack a
dozen of the stones and keep the kernels; they give the jam its
flavour. Put the fruit and the water in the big pan and simmer it
gently until the skins are soft, which takes about half an hour.

Warm the sugar in the bottom of the oven while the fruit cooks. Take
the pan off the heat, tip in the sugar and stir until it has gone
completely. Put the pan back and boil it hard, stirring now and
then, for a quarter of an hour.

To test for a set, put a spoonful on a cold saucer and leave it for
a minute. If the skin wrinkles when you push it with a finger, the
jam is ready. If not, boil it for five minutes more and try again.

Stir in the kernels, let the jam stand for ten minutes so the fruit
does not rise, then pour it into the warm jars and cover them while
they are hot. Label them with the date. Plum jam keeps for a year in
a cool cupboard, if anybody leaves it alone that long.

DAMSON CHEESE

Cook the damsons whole with a little water until they burst, then
)";

// "the old" stands at a line end here and "building" follows, so SharedPhrase does not match. It
// has to stay that way for free memory to give the only hit in extended memory.
constexpr std::string_view MemoLf = R"(MEMO

To:   All staff in the accounts office
From: The office manager
Re:   The heating

The engineer came on Monday and has told us that the boiler will
need a new pump. The part has been ordered but it will not arrive
before the end of next week. Until then the radiators on the second
floor will only be warm in the mornings.

Please do not bring electric fires from home. The wiring in the old
building will not take them, and the last one blew every fuse on the
landing. There are blankets in the store cupboard for anybody who
needs one, and the kettle in the back room may be used at any time.

The quarter's figures are still due on Friday.
)";

// Carries the single SharedPhrase of extended memory, whole on one line. MailLinear works out as
// 0x200000 + 0x9410 = 0x209410, inside the free area.
constexpr std::string_view MailLf = R"(To: Tom Hendry
Subject: Saturday's walk

Tom,

The walk on Saturday is still on if the weather holds. We will meet
in the car park below the old mill at ten o'clock and go up through
the woods to the ridge, then along the top and down by the quarry
path. It is about nine miles, with one steep bit after the stile.

Bring a packed lunch and something waterproof. The cafe at the
bottom has closed for the winter, so there is nowhere to buy tea on
the way back. I will bring a flask for anybody who forgets.

If it is raining hard at eight I will ring round and we will try
again the week after.

Jim
)";

// Must stay longer than 484 bytes to cross a page boundary: from StoryOffset 15900, a 16,384-byte
// page has 484 bytes left, and the rest falls in page 1.
constexpr std::string_view StoryLf = R"(CHAPTER THREE

The ferry was late again. Anna stood at the rail with her collar
turned up and watched the lights of the town come slowly out of the
rain, one street at a time, until the whole hillside was lit. Behind
her the engine laboured and the deck shook under her feet.

She had not been back for eleven years. In her bag, wrapped in a
scarf, was the key her grandmother had posted to her in the spring,
with a note that said only that the house was hers now and that the
back door stuck in wet weather. Anna had read the note so many times
that the fold had worn through.

On the quay a man in a yellow coat caught the rope and made it fast
without looking at what he was doing. The gangway came down with a
bang. Anna picked up her bag and walked off into the town before she
could change her mind, past the chandlery and the shuttered chip
shop, up the steps beside the chapel, and into the lane where the
houses leaned together as if they were sharing a secret.

The door stuck, just as the note had promised.
)";

// The asterisks are literal characters of the text, as are the runs of spaces that line up the
// message list.
constexpr std::string_view ModemLf = R"(ATZ
OK
ATDT 5550147
CONNECT 2400

Welcome to the Harbour Board, the bulletin board of the east coast
sailing clubs. You are caller number 4127.

Your name? ROBIN MARSH
Password? ********

Hello Robin. You have 3 new messages.

  1  From: KEITH ABEL    Subj: Crew wanted for the autumn race
  2  From: SYSOP         Subj: Board closed on Sunday for repairs
  3  From: PAM GOODE     Subj: Your sails are ready for collection

Message number to read, or Q to quit?
)";

// Carries the single SharedPhrase of expanded memory. NotesOffset is 32184, which leaves 584 bytes
// in the second page. With CR LF the text takes about 430, so it does not reach the third page
// unless it grows.
constexpr std::string_view NotesLf = R"(THINGS TO DO BEFORE THE WINTER

- Clear the gutters on the north side and fix the bracket that came
  loose in the gale.
- Take the long ladder back to the old mill; Mr Hosking lent it to us
  in July and has asked for it twice.
- Order two loads of logs, the dry ones this time, not the ones that
  hiss.
- Lag the pipe in the outside toilet.
- Ring the garage about the van's brakes.
- Find the spare key for the shed.
)";

// The third entry contains LetterPhrase inside a typed command, which makes it the hit to refuse.
// The doubled backslashes are escapes and stand for one byte each.
constexpr std::string_view HistoryEntries[] = {
    "cd \\letters",         "dir *.txt",         "find \"gooseberry bushes\" margaret.txt old\\*.txt",
    "copy margaret.txt a:", "edit margaret.txt", "cd \\util",
};

}  // namespace

// Each call converts afresh and returns its own string. Offsets into a text must be counted after
// conversion: "Thank" starts at byte 18 of the letter, not 16, because two line ends come before
// it.
std::string Letter() { return Crlf(LetterLf); }
std::string MinutesText() { return Crlf(MinutesLf); }
std::string RecipeText() { return Crlf(RecipeLf); }
std::string MemoText() { return Crlf(MemoLf); }
std::string MailText() { return Crlf(MailLf); }
std::string StoryText() { return Crlf(StoryLf); }
std::string ModemText() { return Crlf(ModemLf); }
std::string NotesText() { return Crlf(NotesLf); }

// The history keeps its entries one after the other, each ended by a
// carriage return, as they were typed.
std::string HistoryText() {
  std::string out;
  for (auto entry : HistoryEntries) {
    out += entry;
    // Added after the last entry too, with no line feed or zero byte. The first entry takes 11
    // bytes and the second 9, so the third starts at 22 and its phrase at 28, which is 0x0FD5C
    // when counted from HistoryLinear. Changing an earlier entry moves it.
    out += '\r';
  }
  return out;
}

}  // namespace pilk::demo
