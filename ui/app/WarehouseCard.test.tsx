// The warehouse card opened from the orders section, through the shell, with a
// printer bridge that lists the journal's printer: a job whose native print
// failed cannot be sent again from this window, also from a card opened anew.
import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { code, detail, printJob, WarehouseService } from "../features/warehouse/test/testService";
import { NATIVE_TEXT } from "../features/warehouse/texts";
import { ServiceClient } from "../shared/api";
import { NativeCommandError, type LabelJob, type NativePrinter } from "../shared/nativePrinter";
import { findWorkspace, navigation, serviceFor, signIn } from "../test/appHarness";
import { server, useServiceDouble } from "../test/msw";
import { orderDue, OrdersService } from "../test/ordersService";
import { App } from "./App";

useServiceDouble();

describe("the warehouse card in the orders section", () => {
  it("keeps a job sent once per window across closing and reopening the card", async () => {
    const orders = new OrdersService();
    orders.orders = [orderDue("o-1", 2, { externalId: "A-1" })];
    const warehouse = new WarehouseService();
    warehouse.cards.set("o-1", detail({ codes: [code("c-1")], printJobs: [printJob("j-window")] }));
    server.use(...orders.handlers(), ...serviceFor("owner"), ...warehouse.handlers());
    const printed: LabelJob[] = [];
    const printer: NativePrinter = {
      list: async () => [{ name: "Zebra ZD421", isDefault: true }],
      printMatrix: async () => Promise.reject({ code: "rejected", message: "not in tests" }),
      print: async (job) => {
        printed.push(job);
        throw new NativeCommandError("Диспетчер печати не принял данные");
      },
    };
    const user = userEvent.setup({ delay: null });
    render(<App desktop nativePrinter={printer} client={new ServiceClient()} />);
    await signIn(user, "owner@shop.test");
    await findWorkspace();
    await user.click(navigation().getByRole("button", { name: /Заказы/ }));

    const openCard = async () => {
      await user.click(await screen.findByRole("button", { name: "Открыть заказ A-1" }));
      const back = await screen.findByRole("button", { name: "← К списку заказов" });
      await waitFor(() => expect(back).toHaveFocus());
      await user.click(await screen.findByRole("button", { name: "Обновить список принтеров" }));
      await screen.findByText("Zebra ZD421 (по умолчанию)");
      await user.selectOptions(screen.getByRole("combobox", { name: "Задание печати" }), "j-window");
      await user.click(screen.getByRole("textbox", { name: "Оригинальное задание" }));
      await user.paste("^XA^FDЖ^FS^XZ");
      await user.click(screen.getByRole("checkbox", { name: /разрешаю физическую печать/ }));
      return back;
    };
    const send = () => screen.getByRole("button", { name: "Отправить выбранному принтеру" });

    const back = await openCard();
    await user.click(send());
    expect(await screen.findByText(NATIVE_TEXT.notConfirmed)).toBeInTheDocument();
    await user.click(back);
    await screen.findByRole("searchbox", { name: "Поиск заказов" });

    await openCard();
    expect(send()).toBeDisabled();
    expect(printed).toHaveLength(1);
    expect(warehouse.writesTo("/submitted")).toEqual([]);
  });
});
