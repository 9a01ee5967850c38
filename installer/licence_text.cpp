// The licence terms shown on the Welcome page, stored once as UTF-8.
#include "installer/licence_text.h"

namespace {

// This is a raw string literal, so quotes and apostrophes in the terms need no escaping. However,
// the text must never contain a right parenthesis followed directly by a double quote, since that
// ends the literal. Every line break and leading space between the delimiters is part of the text.
// That is why the lines stand unindented and paragraphs are separated by an empty source line. The
// text starts with its title and ends with the newline before the closing delimiter. As a plain
// char literal it takes the execution character set, so added non-ASCII characters arrive as UTF-8
// only when that set is UTF-8.
constexpr char k_licence_terms[] = R"(Terms for using our products

These terms apply to every Halvorn product that this installer downloads: the Sabrel plug-in, its sample libraries, its presets and any other content that comes with them. By installing or using a product you agree to these terms. If you do not agree, cancel this installer now and do not use the products.

1. Glossary

"Halvorn", "we" and "us" mean Halvorn, the maker of the products.
"You" means the person or the organisation that installs or uses a product.
"Product" means any software, plug-in, sample library, preset, audio recording, image or document that we make available, including updates.
"Licence" means the permission to use a product that these terms give you.
"Account" means your account on the Halvorn web site.
"Download ticket" means a code that we or our partners give out and that entitles its holder to download certain products.
"Your work" means music, sound and other media that you create with the help of a product.

2. Your licence

2.1 When you have obtained a product through your account or a download ticket, we give you a personal, non-exclusive, non-transferable licence to install and use it for as long as you keep to these terms.
2.2 You may install a product on up to three computers that you own or control, provided that you alone use them or they are used by your own organisation.
2.3 A product is licensed to you, not sold. Halvorn and its licensors keep every right, title and interest in the products that these terms do not expressly give to you.

3. What you may do with your work

3.1 You may use the sounds that a product produces, including its samples and presets as played in your work, in your own music and media, commercially or not, without paying any further fee and without naming us.
3.2 This permission ends where your work would itself become a product in competition with ours: see section 4.

4. What you may not do

4.1 You may not sell, rent, lend, share, give away or otherwise pass on a product, a download ticket or your account details, in whole or in part.
4.2 You may not offer the samples or presets of a product on their own, or repackaged in a sample library, preset collection, sound bank, virtual instrument or similar collection, whether modified or not, for free or for payment.
4.3 You may not copy, decompile, disassemble, reverse engineer or modify a product's software, except where and as far as the law where you live allows it despite this term.
4.4 You may not remove, hide or change any notice of copyright, trade mark or licence in a product.
4.5 You may not use a product to break any law or to harm anyone else's rights.

5. Accounts and download tickets

5.1 Keep your account password and your download tickets secret. Everything done with them counts as done by you.
5.2 This installer sends your e-mail address and password, or your download ticket, together with a number that identifies your computer, to Halvorn over an encrypted connection. We use them only to find out which products you may download and to protect our products against misuse.

6. Updates

We may provide updates that fix faults or add features. This installer always downloads the latest versions. Updates are covered by these terms unless they come with terms of their own.

7. Ending the licence

Your licence ends at once if you break these terms. When it ends you must stop using the products and delete every copy of them. Your work made while the licence was in force remains yours.

8. Warranty

The products are provided "as is". As far as the law allows, we give no warranty that they are free of faults, that they will meet your needs or that they will run without interruption on your computer. Back up your work and your system before you install any software.

9. Liability

As far as the law allows, Halvorn is not liable for any indirect or consequential loss, loss of data, loss of profit or interruption of work that arises from using or being unable to use a product. In any case our total liability is limited to the amount you paid for the product. Nothing in these terms limits liability that the law does not allow to be limited.

10. General

10.1 If any part of these terms cannot be enforced, the rest of them still applies.
10.2 We may change these terms for future versions of the products. The terms that came with a version apply to that version.
10.3 Questions about these terms are welcome through the contact page of the Halvorn web site.
)";

} // namespace

// sizeof counts the null the literal ends with, so one is taken off. For example, a literal
// written "ab" has sizeof 3 and gives a length of 2. The length therefore still includes the final
// newline of the terms. The array has static storage, so the characters returned stay valid for
// the rest of the process.
HV::String LicenceTerms() { return {k_licence_terms, sizeof(k_licence_terms) - 1}; }
